"""Fits of recordings made on a virtual card of their own, set up as the lab
bench of a lesson, with a stepped clock so that every run gives the same
volts at the same times of the card's clock."""

import shutil
import subprocess

import numpy as np
import pytest

import esao3
from test_recording import needs_recorder

pytestmark = needs_recorder

NOISE = "noise analog 0 0.005 seed 11"


def bench_recording(tmp_path, bench, clock_step, *record_arguments):
    """esao3-record's recording on a card set up with the bench's settings,
    and the times on the card's clock at which the rows' first analog input
    was converted: at its select, a write of port 0x309, which the access
    log shows."""
    (tmp_path / "bench.lab").write_text("".join(f"{setting}\n" for setting in bench))
    log = tmp_path / "access.log"
    clock = ["--clock", f"step={clock_step}"] if clock_step else []
    finished = subprocess.run(
        [shutil.which("esao3-sim"), "--settings", str(tmp_path / "bench.lab"), *clock, "--log", str(log),
         "--", shutil.which("esao3-record"), *record_arguments],
        capture_output=True, text=True, timeout=300, check=False)
    assert finished.returncode == 0, finished.stderr
    recording = esao3.parse_csv(finished.stdout)
    selects = [int(line.split()[0]) / 1e6 for line in log.read_text().splitlines() if " write 0x0309 " in line]
    channels = sum(name.startswith("ea") for name in recording.dtype.names)
    return recording, np.array(selects[::channels])


@pytest.fixture
def digital_output_setting(digital_output_port):
    if digital_output_port is None:
        pytest.skip("the programs are built without a digital-output port")
    return f"digital-output-port {digital_output_port:#x}"


def charging(tau, supply_on):
    """A capacitor through a 1:5 divider, charged from empty towards 5 V by
    digital output 2, or a charge signal from 1 V towards 5 V."""
    if supply_on:
        return f"rc analog 0 from digital-output 2 supply 5 tau {tau} gain 0.2"
    return f"signal analog 0 charge to 5 from 1 tau {tau} gain 0.2"


# A row of one analog input takes 3 accesses, and 2 more to drive a digital
# output: the clock's step sets how much of the curve 200-300 rows span,
# 4.5 to 5 times tau.
@pytest.mark.parametrize("noise", [None, NOISE], ids=["clean", "noisy"])
@pytest.mark.parametrize("model, setting, tau, step, rows", [
    ("exp_rise", charging("200ms", supply_on=True), 0.2, "1ms", 200),
    ("exp_rise", charging("1s", supply_on=True), 1.0, "5ms", 200),
    ("exp_rise", charging("90s", supply_on=False), 90.0, "500ms", 300),
    ("exp_decay", "signal analog 0 charge to 1 from 5 tau 200ms gain 0.2", 0.2, "1ms", 300),
    ("exp_decay", "signal analog 0 charge to 1 from 5 tau 1s gain 0.2", 1.0, "5ms", 300),
    ("exp_decay", "signal analog 0 charge to 1 from 5 tau 90s gain 0.2", 90.0, "500ms", 300),
], ids=["rise-0.2s", "rise-1s", "rise-90s", "decay-0.2s", "decay-1s", "decay-90s"])
def test_the_time_constant_of_a_recorded_charge_is_within_1_percent(
        tmp_path, digital_output_port, model, setting, tau, step, rows, noise):
    bench = [setting] + ([noise] if noise else [])
    options = []
    if setting.startswith("rc "):
        if digital_output_port is None:
            pytest.skip("the programs are built without a digital-output port")
        bench.append(f"digital-output-port {digital_output_port:#x}")
        options = ["--drive-digital", "2 step at 0s"]
    recording, times = bench_recording(tmp_path, bench, step, "--analog", "0", "--volts", "--rate", "400",
                                       "--samples", str(rows), *options)
    fitted = esao3.fit(times, recording["ea0_V"], model)
    assert fitted.parameters["tau"].value == pytest.approx(tau, rel=0.01)
    # the supply's 5 V, or the signal's 1 V, through the divider
    assert fitted.parameters["A"].value + fitted.parameters["B"].value == pytest.approx(
        1.0 if model == "exp_rise" else 0.2 + 0.8 * np.exp(-fitted.t0 / tau), abs=0.01)
    assert fitted.r2 > 0.999
    assert fitted.rms < (0.004 if noise else 0.001)


def test_the_lesson_s_charges_and_discharge_each_give_tau(tmp_path, digital_output_setting):
    # Digital output 2 on for 2 s and off for 2 s on the card's clock: 40
    # rows of 5 accesses of 10 ms each, at 100 rows a second.
    bench = [digital_output_setting, "rc analog 0 from digital-output 2 supply 5 r 10k c 100u gain 0.2"]
    recording, times = bench_recording(tmp_path, bench, "10ms", "--analog", "0", "--volts", "--rate", "100",
                                       "--samples", "200", "--drive-digital", "2 square period 800ms")
    for model, start, end in [("exp_rise", 0, 2), ("exp_decay", 2, 4), ("exp_rise", 4, 6), ("exp_decay", 6, 8)]:
        fitted = esao3.fit(times, recording["ea0_V"], model, range=(start, end))
        assert fitted.t0 == pytest.approx(start, abs=0.05)
        assert fitted.parameters["tau"].value == pytest.approx(1.0, rel=0.01), (model, start)


@pytest.mark.parametrize("noise", [[], ["noise analog 1 0.005 seed 3", "noise analog 2 0.005 seed 4"]],
                         ids=["clean", "noisy"])
def test_the_resistance_of_a_recorded_u_i_line_is_within_1_percent(tmp_path, noise):
    # The analog output across R = 47 ohm and a 10 ohm shunt in series: input
    # 1 reads R's voltage through a 1:10 divider, input 2 the shunt's.
    resistance, shunt = 47.0, 10.0
    bench = [f"wire analog-output -> analog 1 gain {resistance / (resistance + shunt) / 10!r}",
             f"wire analog-output -> analog 2 gain {shunt / (resistance + shunt)!r}", *noise]
    recording, _ = bench_recording(tmp_path, bench, None, "--analog", "1,2", "--volts", "--rate", "100",
                                   "--samples", "100", "--drive", "ramp 0 5 over 1s")
    recording = esao3.derive(recording, "U_V", "10 * ea1_V")
    recording = esao3.derive(recording, "I_A", "ea2_V / shunt", constants={"shunt": shunt})
    line = esao3.fit(recording["I_A"], recording["U_V"], "linear")
    assert line.parameters["a"].value == pytest.approx(resistance, rel=0.01)
    assert line.parameters["a"].uncertainty < 0.005 * resistance
    offset = esao3.fit(recording["I_A"], recording["U_V"], "affine")
    assert offset.parameters["b"].value == pytest.approx(0, abs=0.05)
