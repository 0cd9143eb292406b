"""The lessons of the documentation (docs/lessons), from its own settings
files and scripts, each on a virtual card of its own set up as the lesson's
bench."""

import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

import esao3
from test_recording import needs_recorder

pytestmark = needs_recorder

LESSONS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "lessons"


def on_bench(settings, *options_and_command, cwd=None):
    """The command run by esao3-sim on the lesson's bench: its output."""
    finished = subprocess.run(
        [shutil.which("esao3-sim"), "--settings", str(LESSONS / settings), *options_and_command],
        capture_output=True, text=True, timeout=300, check=False, cwd=cwd)
    assert finished.returncode == 0, finished.stderr
    return finished.stdout


def port_option(digital_output_port):
    if digital_output_port is None:
        pytest.skip("the programs are built without a digital-output port")
    return ["--digital-output-port", f"{digital_output_port:#x}"]


def test_the_capacitor_script_gives_tau_and_draws_the_curve(tmp_path, digital_output_port):
    # The fits take time_s, the PC's measure of the rows' times, which is
    # near the card's 50 ms a row but not on it.
    output = on_bench("capacitor.lab", *port_option(digital_output_port), "--clock", "step=10ms",
                      "--", sys.executable, str(LESSONS / "capacitor.py"), cwd=tmp_path)
    assert (tmp_path / "capacitor.png").read_bytes().startswith(b"\x89PNG")
    lines = output.splitlines()
    assert [line.split(" = ")[0] for line in lines] == ["charge: tau", "discharge: tau"]
    for line in lines:
        assert float(line.split(" = ")[1].removesuffix(" s")) == pytest.approx(1.0, abs=0.05), line


def test_the_characteristic_script_gives_the_diode_s_ideality():
    # The diode's volts follow the output alone, whatever the times.
    output = on_bench("characteristic.lab", "--", sys.executable, str(LESSONS / "characteristic.py"))
    assert output == "at 0.788 V the diode lets 91.7 mA through\nideality n = 1.75\n"


def gate_recording(tmp_path, settings, row, *record_options, sim_options=()):
    """esao3-record's edge-mode recording on the bench of settings (a lesson's
    file or a list of lines) with a row clock of row, every poll of the
    digital inputs 0-7 being a row; time_s is replaced by the card's time of
    the poll that saw each change, which the access log (access.log) shows."""
    if not isinstance(settings, str):
        (tmp_path / "gates.lab").write_text("".join(f"{line}\n" for line in settings))
        settings = tmp_path / "gates.lab"
    log = tmp_path / "access.log"
    output = on_bench(settings, *sim_options, "--clock", f"row={row}", "--log", str(log), "--",
                      shutil.which("esao3-record"), "--edges", *record_options)
    recording = esao3.parse_csv(output)
    changes = []  # time, input, state
    previous = 0
    for line in log.read_text().splitlines():
        time, event = line.split(" ", 1)
        if event.startswith("read 0x0304 "):
            inputs = int(event.split()[2], 16)
            changes += [(int(time) / 1e6, f"eb{bit}", inputs >> bit & 1)
                        for bit in range(8) if (inputs ^ previous) >> bit & 1]
            previous = inputs
    # The rows are the changes the recorder kept (--edge), in their order.
    times = []
    for time, name, state in changes:
        if len(times) < len(recording) and (name, state) == tuple(recording[["input", "state"]][len(times)]):
            times.append(time)
    assert len(times) == len(recording)
    recording["time_s"] = times
    return recording


def test_the_flag_s_gates_give_its_speeds_and_g(tmp_path, digital_output_port):
    # The recorder's magnet holds the flag for half a second, then lets it go.
    recording = gate_recording(tmp_path, "flag.lab", "100us", "--digital", "3,5", "--events", "4",
                               "--drive-digital", "2 square period 1s",
                               sim_options=port_option(digital_output_port))
    assert list(zip(recording["input"], recording["state"])) == [
        ("eb3", 1), ("eb3", 0), ("eb5", 1), ("eb5", 0)]
    release = f"write 0x{digital_output_port:04X} 0x00"
    [released_at] = [int(line.split()[0]) / 1e6 for line in (tmp_path / "access.log").read_text().splitlines()
                     if line.endswith(release)]
    # Each change on the first poll of 100 us at or after the file's time from the release.
    first = esao3.gates(recording, "gate", input=3, width=0.05)
    second = esao3.gates(recording, "gate", input=5, width=0.05)
    assert first["blocked_at_s"] - released_at == pytest.approx([0.2020], abs=1e-9)
    assert first["blocked_s"] == pytest.approx([0.0238], abs=1e-9)
    assert second["blocked_at_s"] - released_at == pytest.approx([0.3778], abs=1e-9)
    assert second["blocked_s"] == pytest.approx([0.0133], abs=1e-9)
    [passage] = esao3.gates(recording, "two_gates", first=3, second=5, distance=0.5, width=0.05)
    assert passage["interval_s"] == pytest.approx(0.1758, abs=1e-9)
    # A mean speed over a blocking is the speed at its middle.
    assert (passage["first_speed_m_s"], passage["second_speed_m_s"]) == (first["speed_m_s"][0], second["speed_m_s"][0])
    assert passage["acceleration_m_s2"] == pytest.approx(9.81, rel=0.02)


def test_the_pendulum_s_gate_gives_its_period_with_their_mean_and_deviation(tmp_path):
    # Seven passes one way: three periods, each from a blocking to the second after it.
    recording = gate_recording(tmp_path, "pendulum.lab", "1ms", "--digital", "2", "--edge", "rising",
                               "--events", "7")
    periods = esao3.gates(recording, "pendulum")
    assert periods["blocked_at_s"] == pytest.approx([0.1, 1.6, 3.1], abs=1e-9)
    assert periods["period_s"] == pytest.approx([1.5] * 3, abs=1e-9)
    assert esao3.period_statistics(periods) == pytest.approx((1.5, 0.0), abs=1e-9)


def test_a_pendulum_s_gate_gives_its_period_and_a_pulse_train_its_frequency(tmp_path):
    bench = ["gate digital-input 2 pendulum period 1.5s blocked 40ms at 100ms",
             "gate digital-input 6 pulse period 250ms blocked 50ms at 30ms"]
    recording = gate_recording(tmp_path, bench, "1ms", "--digital", "2,6", "--edge", "rising",
                               "--events", "12")
    pendulum = esao3.gates(recording, "pendulum", input=2)
    assert pendulum["blocked_at_s"] == pytest.approx([0.1], abs=1e-9)
    assert pendulum["period_s"] == pytest.approx([1.5], abs=1e-9)
    pulses = esao3.gates(recording, "pulse", input=6)
    assert np.all(np.abs(pulses["period_s"] - 0.25) < 1e-9)
    assert pulses["frequency_hz"] == pytest.approx(np.full(len(pulses), 4.0))
