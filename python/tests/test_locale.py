"""Every function in a notebook under a French locale: LANG and LC_ALL say
fr_FR.UTF-8, and the notebook has called locale.setlocale(LC_ALL, ""), so
that its own numbers are written with a decimal comma."""

import locale
import shutil

import pytest

import esao3
from recordings import SAMPLES_IN_VOLTS


@pytest.fixture
def french_notebook(card, monkeypatch):
    monkeypatch.setenv("LANG", "fr_FR.UTF-8")
    monkeypatch.setenv("LC_ALL", "fr_FR.UTF-8")
    before = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, "")
    except locale.Error:
        pytest.skip("no fr_FR.UTF-8 locale here: the build's are in LOCPATH=build/locales")
    try:
        assert locale.localeconv()["decimal_point"] == ","
        yield card
    finally:
        locale.setlocale(locale.LC_ALL, before)


def _record(card, tmp_path):
    if shutil.which("esao3-record") is None:
        pytest.skip("esao3-record is not built")
    card.set_analog(0, 512)
    return esao3.record(analog=[0], rate=100, samples=3, volts=True)["ea0_V"].tolist()


def _write_digital(card, tmp_path):
    card.write("digital_outputs", "0x00")
    answer = esao3.write_digital(2, True)
    return answer, card.read("digital_outputs")


def _read_recording(card, tmp_path):
    path = tmp_path / "recording.csv"
    path.write_text(SAMPLES_IN_VOLTS)
    return esao3.read_recording(path)["ea2_V"].tolist()


def _plot(card, tmp_path):
    esao3.plot(esao3.parse_csv(SAMPLES_IN_VOLTS), tmp_path / "recording.svg")
    return (tmp_path / "recording.svg").read_text().startswith("<?xml")


def _card_error(card, tmp_path):
    card.add_fault("open:13")
    with pytest.raises(esao3.CardError) as raised:
        esao3.read_voltage(0)
    return raised.value.code, raised.value.report.splitlines()[1]


# name, call, what it gives
CALLS = [
    ("read_analog", lambda card, _: (card.set_analog(3, 512), esao3.read_analog(3))[1], 512),
    ("read_voltage", lambda card, _: (card.set_analog(3, 512), esao3.read_voltage(3))[1], 0.512),
    ("write_analog", lambda card, _: (esao3.write_analog(62), card.read("analog_output")),
     (62, "0x3E")),
    ("write_voltage", lambda card, _: (esao3.write_voltage(2.51), card.read("analog_output")),
     (2.52, "0x3F")),
    ("read_digital", lambda card, _: (card.set_digital_inputs(0b10), esao3.read_digital(1))[1], 1),
    ("write_digital", _write_digital, (1, "0x10")),
    ("label", lambda card, _: esao3.label("ead", 2), "EAD 2"),
    ("record", _record, [0.512, 0.512, 0.512]),
    ("read_recording", _read_recording, [0.512, 1.023]),
    ("parse_csv", lambda card, _: esao3.parse_csv("time_s;ea0_V\n0,5;0,25\n").tolist(),
     [(0.5, 0.25)]),
    ("plot", _plot, True),
    ("CardError", _card_error, (13, "Erreur E/S 13.")),
]


@pytest.mark.parametrize("call, expected", [(call, expected) for _, call, expected in CALLS],
                         ids=[name for name, _, _ in CALLS])
def test_every_function_works_under_a_decimal_comma(french_notebook, digital_output_port, tmp_path,
                                                    call, expected):
    if call is _write_digital and digital_output_port is None:
        pytest.skip("brenval was built without a digital-output port")
    assert call(french_notebook, tmp_path) == expected
    assert locale.localeconv()["decimal_point"] == ","


def _refused_recording(card, tmp_path):
    if shutil.which("esao3-record") is None:
        pytest.skip("esao3-record is not built")
    with pytest.raises(ValueError) as raised:
        esao3.record(analog=[0], rate="cent", samples=3)
    return str(raised.value)


def _refused_formula(card, tmp_path):
    with pytest.raises(esao3.FormulaError) as raised:
        esao3.derive(esao3.parse_csv(SAMPLES_IN_VOLTS), "y", "2 * x")
    return str(raised.value).splitlines()[0]


# name, call, its message in French, then in English
MESSAGES = [
    ("record", _refused_recording,
     "esao3-record: --rate 'cent': une fréquence est un nombre de points par seconde au-dessus de 0 (100, 0,5)",
     "esao3-record: --rate 'cent': a rate is a number of samples per second above 0 (100, 0.5)"),
    ("derive", _refused_formula, "nom inconnu 'x'", "unknown name 'x'"),
    ("fit", lambda card, _: str(pytest.raises(ValueError, esao3.fit, [0, 1, 2], [0, 1, 2], "cubic").value),
     "pas de modèle 'cubic'", "no model 'cubic'"),
    ("card", lambda card, _: str(pytest.raises(ValueError, esao3.write_voltage, 11).value),
     "la sortie analogique à 11.0 V n'est pas dans 0-10,2 V", "analog output 11.0 V is not within 0-10.2 V"),
]


@pytest.mark.parametrize("call, french, english", [message[1:] for message in MESSAGES],
                         ids=[message[0] for message in MESSAGES])
def test_the_messages_are_in_the_notebook_s_language(french_notebook, monkeypatch, tmp_path,
                                                     call, french, english):
    assert french in call(french_notebook, tmp_path)
    monkeypatch.setenv("LANGUAGE", "en")
    assert english in call(french_notebook, tmp_path)
