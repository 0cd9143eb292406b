import pytest

import esao3


@pytest.mark.parametrize("n, count", [(0, 0), (3, 512), (7, 1023)])
def test_analog_input_reads_the_count_and_its_volts(card, n, count):
    card.set_analog(n, count)
    assert esao3.read_analog(n) == count
    assert esao3.read_voltage(n) == count / 1000


def test_each_digital_input_reads_its_bit(card):
    bits = 0b1000_0000_0010_0101
    card.set_digital_inputs(bits)
    assert [esao3.read_digital(n) for n in range(16)] == [(bits >> n) & 1 for n in range(16)]


@pytest.mark.parametrize("code", [0, 129, 255])
def test_analog_output_latches_the_code(card, code):
    assert esao3.write_analog(code) == code
    assert int(card.read("analog_output"), 16) == code


# volts asked, the volts set (the code latched times 0.04), the code. brenval
# reads the volts into the x87's extended format and a double, and divides by
# an extended 0.04: the halves fall on either side, and an exact one goes to
# the even code.
@pytest.mark.parametrize("volts, answer, code", [
    (2.51, 2.52, 63),
    (2.5, 2.48, 62),
    (0.064995, 0.08, 2),
    (1e-05, 0.0, 0),
    (0.02, 0.04, 1),
    (0.06, 0.04, 1),
    (0.1, 0.12, 3),
    (0.14, 0.16, 4),
    (10.21, 10.2, 255),
    (10.2, 10.2, 255),
    (255 * 0.04, 10.2, 255),  # 10.200000000000001
])
def test_analog_output_in_volts_returns_the_volts_latched(card, volts, answer, code):
    assert esao3.write_voltage(volts) == answer
    assert int(card.read("analog_output"), 16) == code


@pytest.mark.parametrize("write, value", [
    (esao3.write_analog, 256),
    (esao3.write_analog, -1),
    (esao3.write_voltage, 10.3),
    (esao3.write_voltage, 10.22),  # code 256, whose low byte would be latched
    (esao3.write_voltage, -0.02),
    (esao3.write_voltage, -0.04),
    (esao3.write_voltage, float("inf")),
    (esao3.write_voltage, float("nan")),
])
def test_analog_output_out_of_range_is_refused_without_touching_the_card(card, write, value):
    card.write("analog_output", "0x2A")
    with pytest.raises(ValueError, match="not within"):
        write(value)
    assert card.read("analog_output") == "0x2A"


# The outputs 0-3 are bits 0, 1, 4 and 5 of the register.
@pytest.mark.parametrize("n, bit", [(0, 0), (1, 1), (2, 4), (3, 5)])
def test_digital_output_sets_and_clears_its_bit(card, digital_output_port, n, bit):
    if digital_output_port is None:
        with pytest.raises(ValueError, match=f"digital output channel {n} is not served"):
            esao3.write_digital(n, True)
        return
    assert esao3.write_digital(n, True) == 1
    assert int(card.read("digital_outputs"), 16) & (1 << bit)
    assert esao3.write_digital(n, 0) == 0
    assert not int(card.read("digital_outputs"), 16) & (1 << bit)


# brenval's sb switches an output on for 1 alone: sb 2 2 switches it off.
@pytest.mark.parametrize("state", [2, -1, 0.5, "on"])
def test_digital_output_is_on_for_any_true_state(card, digital_output_port, state):
    if digital_output_port is None:
        pytest.skip("brenval was built without a digital-output port")
    card.write("digital_outputs", "0x00")
    assert esao3.write_digital(2, state) == 1
    assert int(card.read("digital_outputs"), 16) == 0x10


@pytest.mark.parametrize("call, message", [
    (lambda: esao3.read_analog(8), "analog input channel 8 is not served"),
    (lambda: esao3.read_voltage(-1), "analog input channel -1 is not served"),
    (lambda: esao3.read_digital(16), "digital input channel 16 is not served"),
    (lambda: esao3.write_digital(4, 1), "digital output channel 4 is not served"),
    (lambda: esao3.label("ea", 8), "analog input channel 8 is not served"),
    (lambda: esao3.label("ead", -1), "analog input channel -1 is not served"),
    (lambda: esao3.label("eb", 16), "digital input channel 16 is not served"),
    (lambda: esao3.label("sa", 1), "analog output channel 1 is not served"),
    (lambda: esao3.label("sb", 8), "digital output channel 8 is not served"),
])
def test_a_channel_the_card_does_not_serve_raises(card, call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("fault, call, code, message", [
    ("open:13", lambda: esao3.read_analog(0), 13, "Erreur E/S 13."),
    ("open:EPERM", lambda: esao3.read_analog(0), 1, "Erreur E/S 1."),
    ("open:ENOENT", lambda: esao3.read_voltage(0), 2, "Fichier introuvable."),
    ("read:EIO", lambda: esao3.read_digital(0), 5, "Accès au fichier refusé."),
    ("read:none", lambda: esao3.read_analog(0), 100, "Lecture au-delà de la fin de fichier."),
    ("write:none", lambda: esao3.write_analog(3), 101, "Disque plein."),
    ("write:ENOSPC", lambda: esao3.write_voltage(1), 28, "Erreur E/S 28."),
])
def test_a_failed_run_raises_card_error_with_the_report(card, fault, call, code, message):
    card.add_fault(fault)
    with pytest.raises(esao3.CardError) as raised:
        call()
    failure = raised.value
    assert failure.status == 1
    assert failure.kind == "EInOutError"
    assert failure.code == code
    first, second = failure.report.splitlines()
    assert first.startswith("Exception EInOutError dans le module brenval dans ")
    assert second == message


@pytest.mark.parametrize("kind, n, text", [
    ("ea", 3, "entrée analogique 3"),
    ("ead", 3, "EAD 3"),
    ("sa", 0, "sortie analogique 0"),
    ("sad", 0, "sortie 0 (volts)"),
    ("eb", 3, "entrée logique 3"),
    ("sb", 3, "sortie logique 3"),
])
def test_label_is_the_latin_1_text_of_the_channel(card, kind, n, text):
    assert esao3.label(kind, n) == text


# Analog inputs 4-7 answer, and have no label.
@pytest.mark.parametrize("kind, n", [("ea", 5), ("ead", 7)])
def test_a_served_channel_without_a_label_has_an_empty_one(card, kind, n):
    card.set_analog(n, 300)
    assert esao3.read_analog(n) == 300
    assert esao3.label(kind, n) == ""


@pytest.mark.parametrize("call, error", [
    (lambda: esao3.read_analog(1.5), TypeError),
    (lambda: esao3.write_digital(0.5, 1), TypeError),
    (lambda: esao3.label("nea", 0), ValueError),
])
def test_arguments_brenval_would_round_or_misread_are_refused(card, call, error):
    with pytest.raises(error):
        call()


def test_a_brenval_missing_from_path_is_named(monkeypatch, tmp_path):
    monkeypatch.delenv("ESAO3_PROGRAMS")
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(FileNotFoundError, match="brenval is not found along PATH"):
        esao3.read_analog(0)
