import io
import math
import os
import shlex
import shutil
import signal
import sys
import threading
import time
import types

import numpy as np
import pytest

import esao3
from recordings import DRIVEN, EDGES, SAMPLES, SAMPLES_IN_VOLTS, WALL_CLOCK_EDGES

class FakeRecorder:
    """An esao3-record in the folder that ESAO3_PROGRAMS names, which prints
    a given CSV and keeps its command line."""

    def __init__(self, directory):
        self.directory = directory
        self.arguments_file = directory / "arguments"
        self.program = directory / "esao3-record"

    def answer(self, stdout="", stderr="", status=0):
        self._write(stdout, stderr, f"exit {status}")

    def answer_when_interrupted(self, stdout):
        """Records until SIGINT, as without a duration, then prints stdout."""
        self._write(stdout, "", "trap 'exit 0' INT\nwhile :; do sleep 0.01; done")

    def _write(self, stdout, stderr, ending):
        (self.directory / "stdout").write_text(stdout)
        (self.directory / "stderr").write_text(stderr)
        self.program.write_text(f"""#!/bin/sh
printf '%s\\n' "$@" > {shlex.quote(str(self.arguments_file))}
cat {shlex.quote(str(self.directory / "stdout"))}
cat {shlex.quote(str(self.directory / "stderr"))} >&2
{ending}
""")
        self.program.chmod(0o755)

    def arguments(self):
        return self.arguments_file.read_text().splitlines()


@pytest.fixture
def recorder(tmp_path, monkeypatch):
    monkeypatch.setenv("ESAO3_PROGRAMS", str(tmp_path))
    return FakeRecorder(tmp_path)


@pytest.mark.parametrize("options, arguments", [
    (dict(analog=[0, 3], digital=1, rate=100, duration=2),
     ["--analog", "0,3", "--digital", "1", "--rate", "100", "--duration", "2s"]),
    (dict(analog="0-7", period=0.01, samples=50, volts=True),
     ["--analog", "0-7", "--period", "10ms", "--samples", "50", "--volts"]),
    (dict(analog=[0], rate=0.5, trigger="ea0:rising:0.5V", pretrigger=10, duration="250us"),
     ["--analog", "0", "--rate", "0.5", "--duration", "250us", "--trigger", "ea0:rising:0.5V",
      "--pretrigger", "10"]),
    (dict(digital=[3, 4], edges=True, edge="rising", debounce=0.000250, events=2, quiet=1.5,
          wall_clock=True),
     ["--digital", "3,4", "--edge", "rising", "--debounce", "250us", "--events", "2",
      "--quiet", "1500ms", "--edges", "--wall-clock"]),
    # 0.0157 s is 15699.999999999998 us in floating point: rounded, not cut.
    (dict(analog=[1], period=0.0157, duration=4.35, debounce=0.0003),
     ["--analog", "1", "--period", "15700us", "--duration", "4350ms", "--debounce", "300us"]),
    (dict(analog=[2], rate=1e-05, drive="ramp 0 5 over 2s", drive_table="/tmp/table.csv",
          drive_digital="1 square period 20ms", leave="off"),
     ["--analog", "2", "--rate", "0.00001", "--drive", "ramp 0 5 over 2s",
      "--drive-table", "/tmp/table.csv", "--drive-digital", "1 square period 20ms",
      "--leave", "off"]),
])
def test_record_passes_each_option_on(recorder, options, arguments):
    recorder.answer(SAMPLES)
    esao3.record(**options)
    assert recorder.arguments() == [*arguments, "--stop-with-parent"]


@pytest.mark.parametrize("csv, fields", [
    (SAMPLES, [("time_s", "f8"), ("ea0", "i4"), ("ea3", "i4"), ("eb1", "u1")]),
    (SAMPLES_IN_VOLTS, [("time_s", "f8"), ("ea2_V", "f8")]),
    (EDGES, [("time_s", "f8"), ("input", "U4"), ("state", "u1")]),
    (WALL_CLOCK_EDGES, [("time_utc", "M8[us]"), ("input", "U4"), ("state", "u1")]),
    (DRIVEN, [("time_s", "f8"), ("sa_V", "f8"), ("sb2", "u1"), ("ea1_V", "f8")]),
], ids=["counts", "volts", "edges", "wall clock", "driven"])
def test_record_gives_the_columns_as_typed_fields(recorder, csv, fields):
    recorder.answer(csv, "esao3-record: resolution 12 us\nesao3-record: 3 samples in 0.02 s, 0 late\n")
    recording = esao3.record(analog=[0], rate=100, samples=3)
    assert recording.dtype == np.dtype(fields)
    assert len(recording) == csv.count("\n") - 1


class Terminal(io.StringIO):
    """A standard error that says it is a terminal, and keeps what is written."""

    def isatty(self):
        return True


# Where the bar is drawn, and whether: on a terminal, in a notebook (whose
# standard error is no terminal), nowhere else, and not when asked.
@pytest.mark.parametrize("stderr, notebook, progress, shown", [
    (Terminal, False, True, True),
    (io.StringIO, True, True, True),
    (io.StringIO, False, True, False),
    (Terminal, False, False, False),
    (io.StringIO, True, False, False),
], ids=["terminal", "notebook", "pipe", "terminal, not asked", "notebook, not asked"])
def test_record_shows_its_progress_where_someone_sees_it(recorder, monkeypatch, stderr, notebook,
                                                          progress, shown):
    recorder.answer(SAMPLES)
    monkeypatch.setattr(sys, "stderr", stderr())
    if notebook:
        monkeypatch.setitem(sys.modules, "ipykernel", types.ModuleType("ipykernel"))
    recording = esao3.record(analog=[0, 3], digital=[1], rate=100, samples=3, progress=progress)
    assert len(recording) == 3
    written = sys.stderr.getvalue()
    if shown:
        assert "esao3-record" in written and "3/3" in written
    else:
        assert written == ""


@pytest.mark.parametrize("options, total", [
    (dict(samples=40, rate=100), "/40"),
    (dict(rate=50, duration=2), "/100"),
    (dict(period=0.25, duration=1.5), "/6"),
    (dict(rate=50, duration="2s"), " 3 rows"),
    (dict(rate=50), " 3 rows"),
])
def test_the_bar_knows_the_rows_to_come_where_the_options_say(recorder, monkeypatch, options,
                                                              total):
    recorder.answer(SAMPLES)
    monkeypatch.setattr(sys, "stderr", Terminal())
    esao3.record(analog=[0], **options)
    assert total in sys.stderr.getvalue()


def test_recorded_values_are_the_csv_ones(recorder):
    recorder.answer(SAMPLES)
    recording = esao3.record(analog=[0, 3], digital=[1], rate=100, samples=3)
    assert recording["time_s"].tolist() == [0.0, 0.010012, 0.020001]
    assert recording["ea0"].tolist() == [512, 600, 5]
    assert recording["eb1"].tolist() == [0, 1, 1]


def test_edge_rows_keep_input_and_state(recorder):
    recorder.answer(EDGES)
    recording = esao3.record(digital=[3, 4], edges=True, events=3)
    assert recording.tolist() == [(0.0, "eb3", 1), (0.012345, "eb4", 1), (0.25, "eb3", 0)]


def test_wall_clock_times_are_utc_microseconds(recorder):
    recorder.answer(WALL_CLOCK_EDGES)
    recording = esao3.record(digital=[10], edges=True, wall_clock=True)
    assert recording["time_utc"][0] == np.datetime64("2026-12-22T08:55:01.123456")
    assert recording["time_utc"][1] - recording["time_utc"][0] == np.timedelta64(876545, "us")


def test_an_interrupt_ends_the_recording_and_returns_its_rows(recorder):
    recorder.answer_when_interrupted(SAMPLES)
    # The notebook's stop button: SIGINT to this process while it waits for
    # the recorder, which has started once it has kept its command line.
    def stop():
        while not recorder.arguments_file.exists():
            time.sleep(0.01)
        time.sleep(0.1)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=stop, daemon=True).start()
    recording = esao3.record(analog=[0, 3], digital=[1], rate=100)
    assert len(recording) == 3


def test_a_recorder_failure_raises_card_error_with_its_report(recorder):
    report = ("Exception EInOutError dans le module esao3-record dans 00001234.\n"
              "Erreur E/S 13.\n")
    recorder.answer("time_s,ea0\n",
                    "esao3-record: resolution 12 us\n" + report + "esao3-record: 0 samples in 0.001 s, 0 late\n",
                    status=1)
    with pytest.raises(esao3.CardError) as raised:
        esao3.record(analog=[0], rate=10)
    assert raised.value.report == report
    assert (raised.value.code, raised.value.status) == (13, 1)


def test_a_refused_command_line_raises_value_error_with_the_message(recorder):
    recorder.answer(stderr="esao3-record: --rate 1e9 is above the 20000 Hz the channels allow\n", status=2)
    with pytest.raises(ValueError, match="above the 20000 Hz"):
        esao3.record(analog=[0], rate=1e9)


@pytest.mark.parametrize("csv, message", [
    ("time_s,ea0\n0.0,1,2\n", "line 2 has 3 fields, the header 2"),
    ("time_s,xy0\n", "no column 'xy0'"),
    ("time_s,ea0\n0.0,abc\n", "column ea0"),
    ("", "no header"),
])
def test_a_malformed_recording_is_refused(csv, message):
    with pytest.raises(ValueError, match=message):
        esao3.parse_csv(csv)


def test_the_spreadsheet_form_reads_as_the_plain_one():
    spreadsheet = "time_s;ea0_V;eb1\n0,000000;0,51200;1\n0,010000;1,02300;0\n"
    plain = "time_s,ea0_V,eb1\n0.000000,0.51200,1\n0.010000,1.02300,0\n"
    assert esao3.parse_csv(spreadsheet).tolist() == esao3.parse_csv(plain).tolist()


def test_the_driven_outputs_are_read_as_written():
    recording = esao3.parse_csv(DRIVEN)
    assert recording["sa_V"].tolist() == [0.0, 0.24, 0.48]
    assert recording["sb2"].tolist() == [1, 1, 0]
    spreadsheet = DRIVEN.replace(",", ";").replace(".", ",")
    assert esao3.parse_csv(spreadsheet).tolist() == recording.tolist()


def test_the_analog_output_is_nan_on_a_row_that_left_it_as_it_was():
    # Before a drive table's first point the recorder writes nothing there.
    for csv in ("time_s,sa_V,eb0\n0.000000,,1\n0.010000,1.00000,1\n",
                "time_s;sa_V;eb0\n0,000000;;1\n0,010000;1,00000;1\n"):
        values = esao3.parse_csv(csv)["sa_V"]
        assert math.isnan(values[0]) and values[1] == 1.0, csv


needs_recorder = pytest.mark.skipif(shutil.which("esao3-record") is None,
                                    reason="esao3-record is not built")


@needs_recorder
@pytest.mark.parametrize("volts, field, value", [(False, "ea0", 512), (True, "ea0_V", 0.512)])
def test_the_real_recorder_records_the_card(card, volts, field, value):
    card.set_analog(0, 512)
    card.set_digital_inputs(0b10)
    recording = esao3.record(analog=[0], digital=[1], rate=100, samples=5, volts=volts)
    assert recording.dtype.names == ("time_s", field, "eb1")
    assert recording[field].tolist() == [value] * 5
    assert recording["eb1"].tolist() == [1] * 5
    assert recording["time_s"][0] == 0
    assert np.all(np.diff(recording["time_s"]) > 0)


@needs_recorder
def test_the_real_recorder_gives_what_it_drove(card, tmp_path):
    # Before the table's first point, at 15 ms, the output is not written.
    table = tmp_path / "table.csv"
    table.write_text("time_s,volts\n0.015,2.51\n")
    card.set_analog(0, 512)
    recording = esao3.record(analog=[0], rate=100, samples=3, drive_table=str(table))
    assert recording.dtype.names == ("time_s", "sa_V", "ea0")
    assert math.isnan(recording["sa_V"][0]) and math.isnan(recording["sa_V"][1])
    # 2.51 V latches code 63: 2.52 V.
    assert recording["sa_V"][2] == 2.52


@needs_recorder
def test_the_real_recorder_gives_a_light_gate_s_edges(card):
    card.set_digital_inputs(0)
    _, offset = card.log_from(0)

    # The recorder counts changes from the inputs' state at its 16th poll of
    # port 0x304, and sees a change at its next poll: on a loaded machine the
    # polls may come late.
    def pass_through_the_gate(offset):
        offset = card.wait_for_reads(0x304, offset, count=16)
        card.set_digital_inputs(1 << 3)
        _, offset = card.log_from(offset)
        card.wait_for_reads(0x304, offset)
        card.set_digital_inputs(0)

    gate = threading.Thread(target=pass_through_the_gate, args=(offset,))
    gate.start()
    recording = esao3.record(digital=[3], edges=True, events=2, duration=10)
    gate.join()
    assert [(row["input"], row["state"]) for row in recording] == [("eb3", 1), ("eb3", 0)]
    assert recording["time_s"][1] > recording["time_s"][0]


@needs_recorder
def test_a_trigger_that_never_fires_raises_timeout_error(card):
    card.set_analog(0, 0)
    with pytest.raises(TimeoutError, match="did not fire"):
        esao3.record(analog=[0], rate=100, samples=2, trigger="ea0:rising:512",
                     trigger_timeout=0.2)


@needs_recorder
def test_the_trigger_is_waited_for_past_the_duration_which_counts_from_it(card):
    card.set_digital_inputs(0)
    _, offset = card.log_from(0)

    # Input 0 rises after some 30 samples, long after the duration.
    def rise():
        card.wait_for_reads(0x304, offset, count=30)
        card.set_digital_inputs(1)

    rising = threading.Thread(target=rise, daemon=True)
    rising.start()
    recording = esao3.record(digital=[0], rate=100, trigger="eb0:rising", duration=0.05)
    rising.join()
    assert recording["eb0"].tolist() == [1] * 5
    assert recording["time_s"][0] == 0


@needs_recorder
def test_the_real_recorder_s_failure_raises_card_error(card):
    card.add_fault("open:13")
    with pytest.raises(esao3.CardError) as raised:
        esao3.record(analog=[0], rate=100, samples=2)
    assert raised.value.code == 13
    assert raised.value.report.startswith("Exception EInOutError dans le module esao3-record dans ")


@needs_recorder
def test_the_real_recorder_s_refusal_raises_value_error(card):
    with pytest.raises(ValueError, match="^esao3-record: "):
        esao3.record(analog=[9], rate=100, samples=2)
