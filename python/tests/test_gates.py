import threading

import numpy as np
import pytest

import esao3
from recordings import PULSES, SAMPLES, TWO_GATES, WALL_CLOCK_EDGES
from test_recording import needs_recorder


def edges(*rows):
    """An edge-mode recording of (time_s, input, state) rows."""
    return esao3.parse_csv("time_s,input,state\n" + "".join(f"{t},{name},{state}\n" for t, name, state in rows))


def table(array):
    return {name: pytest.approx(array[name].tolist()) for name in array.dtype.names}


# A cart through gates 3 and 4 twice, a spoke through gate 8 between (not
# a gate of the passages); then gate 4 alone (backwards), and a passage
# that has not reached gate 4 when the recording ends.
PASSAGES = edges(
    (0.100, "eb3", 1), (0.110, "eb3", 0), (0.150, "eb8", 1), (0.160, "eb8", 0),
    (0.300, "eb4", 1), (0.312, "eb4", 0),
    # a flag with a gap: two blockings of gate 3 in one passage
    (1.000, "eb3", 1), (1.005, "eb3", 0), (1.010, "eb3", 1), (1.020, "eb3", 0),
    (1.250, "eb4", 1), (1.270, "eb4", 0),
    (2.000, "eb4", 1), (2.010, "eb4", 0),
    (3.000, "eb3", 1), (3.010, "eb3", 0),
)


@pytest.mark.parametrize("events, mode, options, expected", [
    (TWO_GATES, "two_gates", dict(first=3, second=4),
     dict(first_blocked_at_s=[0.0], second_blocked_at_s=[0.1755], interval_s=[0.1755])),
    (TWO_GATES, "two_gates", dict(first="eb3", second="eb4", distance=0.351),
     dict(first_blocked_at_s=[0.0], second_blocked_at_s=[0.1755], interval_s=[0.1755], speed_m_s=[2.0])),
    (PASSAGES, "two_gates", dict(first=3, second=4, distance=0.5),
     dict(first_blocked_at_s=[0.1, 1.0], second_blocked_at_s=[0.3, 1.25], interval_s=[0.2, 0.25],
          speed_m_s=[2.5, 2.0])),
    # the other way round, from gate 4 to gate 3: gate 4's blocking at 2 s
    # is in the passage that its blocking at 1.25 s started
    (PASSAGES, "two_gates", dict(first=4, second=3),
     dict(first_blocked_at_s=[0.3, 1.25], second_blocked_at_s=[1.0, 3.0], interval_s=[0.7, 1.75])),
    # a falling flag 1 cm wide: 1 m/s at the first gate, 2 m/s at the
    # second, the blockings' middles 0.2 s apart
    (edges((0.1, "eb3", 1), (0.11, "eb3", 0), (0.3025, "eb4", 1), (0.3075, "eb4", 0)),
     "two_gates", dict(first=3, second=4, width=0.01),
     dict(first_blocked_at_s=[0.1], second_blocked_at_s=[0.3025], interval_s=[0.2025],
          first_speed_m_s=[1.0], second_speed_m_s=[2.0], acceleration_m_s2=[5.0])),
    # the speeds at the blockings that start and end each passage, not at
    # the first gate's other blockings between
    (PASSAGES, "two_gates", dict(first=3, second=4, distance=0.5, width=0.01),
     dict(first_blocked_at_s=[0.1, 1.0], second_blocked_at_s=[0.3, 1.25], interval_s=[0.2, 0.25],
          speed_m_s=[2.5, 2.0], first_speed_m_s=[1.0, 2.0], second_speed_m_s=[0.01 / 0.012, 0.5],
          acceleration_m_s2=[(0.01 / 0.012 - 1) / 0.201, -1.5 / 0.2575])),
    (TWO_GATES, "gate", dict(input=3), dict(blocked_at_s=[0.0], blocked_s=[0.0095])),
    (TWO_GATES, "gate", dict(input=4, width=0.025), dict(blocked_at_s=[0.1755], blocked_s=[0.01], speed_m_s=[2.5])),
    (PASSAGES, "gate", dict(input="eb3", width=0.01),
     dict(blocked_at_s=[0.1, 1.0, 1.01, 3.0], blocked_s=[0.01, 0.005, 0.01, 0.01],
          speed_m_s=[1.0, 2.0, 1.0, 1.0])),
    (WALL_CLOCK_EDGES, "gate", dict(input=10), dict(blocked_at_s=[0.0], blocked_s=[0.876545])),
    (PULSES, "pulse", dict(input=2),
     dict(blocked_at_s=[0.0, 0.02], period_s=[0.02, 0.02], frequency_hz=[50.0, 50.0])),
    (PASSAGES, "pulse", dict(input=4),
     dict(blocked_at_s=[0.3, 1.25], period_s=[0.95, 0.75], frequency_hz=[1 / 0.95, 1 / 0.75])),
    # blocked twice a period, going and coming back; the seventh blocking
    # starts a period that has not ended
    (edges(*[(t, "eb5", state) for start in (0.0, 0.3, 1.0, 1.4, 2.1, 2.4, 3.2)
             for t, state in ((start, 1), (start + 0.02, 0))]),
     "pendulum", dict(input=5), dict(blocked_at_s=[0.0, 1.0, 2.1], period_s=[1.0, 1.1, 1.1])),
    # the recording's one input, when none is named
    (edges(*[(t, "eb5", state) for start in (0.0, 0.3, 1.0, 1.4, 2.1)
             for t, state in ((start, 1), (start + 0.02, 0))]),
     "pendulum", {}, dict(blocked_at_s=[0.0, 1.0], period_s=[1.0, 1.1])),
    (PULSES, "pulse", {}, dict(blocked_at_s=[0.0, 0.02], period_s=[0.02, 0.02], frequency_hz=[50.0, 50.0])),
    # the gate blocked when the recording starts, and when it ends: neither
    # is a whole blocking
    (edges((0.5, "eb1", 0), (1.0, "eb1", 1), (1.2, "eb1", 0), (2.0, "eb1", 1)),
     "gate", dict(input=1), dict(blocked_at_s=[1.0], blocked_s=[0.2])),
    (edges(), "two_gates", dict(first=3, second=4),
     dict(first_blocked_at_s=[], second_blocked_at_s=[], interval_s=[])),
    (edges(), "gate", dict(input=3, width=0.01), dict(blocked_at_s=[], blocked_s=[], speed_m_s=[])),
    (edges((0.5, "eb2", 1)), "pulse", dict(input=2), dict(blocked_at_s=[], period_s=[], frequency_hz=[])),
], ids=["two gates", "two gates, speed", "passages", "passages backwards", "a falling flag",
        "passages, speeds at each gate", "gate", "gate, speed",
        "gate, a flag with a gap", "wall clock", "pulses", "pulses among others", "pendulum",
        "pendulum, its one input", "pulses, their one input", "blocked at the ends", "no passage yet", "no blocking yet", "one pulse"])
def test_the_table_has_the_times_of_each_mode(events, mode, options, expected):
    events = esao3.parse_csv(events) if isinstance(events, str) else events
    result = esao3.gates(events, mode, **options)
    assert result.dtype.names == tuple(expected)
    assert all(result.dtype[name] == np.float64 for name in expected)
    assert table(result) == expected


def test_only_the_rising_edges_still_give_the_times_between_blockings():
    rising = edges((0.0, "eb3", 1), (0.1755, "eb4", 1), (0.5, "eb3", 1), (0.7, "eb4", 1))
    assert esao3.gates(rising, "two_gates", first=3, second=4)["interval_s"].tolist() == pytest.approx([0.1755, 0.2])
    assert esao3.gates(rising, "pulse", input=3)["period_s"].tolist() == [0.5]
    with pytest.raises(ValueError, match=r"eb3 has blockings one after the other: .*--edge rising"):
        esao3.gates(rising, "gate", input=3)


def test_a_speed_at_a_gate_needs_the_end_of_its_blocking():
    still_blocked = edges((0.1, "eb3", 1), (0.11, "eb3", 0), (0.3, "eb4", 1))
    [passage] = esao3.gates(still_blocked, "two_gates", first=3, second=4, width=0.01)
    assert passage["first_speed_m_s"] == pytest.approx(1.0)
    assert np.isnan(passage["second_speed_m_s"]) and np.isnan(passage["acceleration_m_s2"])
    rising = edges((0.0, "eb3", 1), (0.1755, "eb4", 1), (0.5, "eb3", 1), (0.7, "eb4", 1))
    with pytest.raises(ValueError, match=r"eb3 has blockings one after the other: .*--edge rising"):
        esao3.gates(rising, "two_gates", first=3, second=4, width=0.01)


@pytest.mark.parametrize("periods, mean, deviation", [
    ([1.5, 1.5], 1.5, 0.0),
    ([1.0, 1.1, 1.1], 3.2 / 3, (2 * (0.1 / 3) ** 2 + (0.2 / 3) ** 2) ** 0.5 / 2 ** 0.5),
    ([2.0], 2.0, None),
    ([], None, None),
], ids=["steady", "n - 1", "one period", "none"])
def test_the_periods_mean_and_deviation(periods, mean, deviation):
    table = np.array([(0.0, period) for period in periods], [("blocked_at_s", "f8"), ("period_s", "f8")])
    found = esao3.period_statistics(table)
    assert found == pytest.approx((mean if mean is not None else np.nan,
                                   deviation if deviation is not None else np.nan), nan_ok=True)


def test_periods_come_from_a_table_of_periods():
    with pytest.raises(ValueError, match="pulse or pendulum table"):
        esao3.period_statistics(esao3.gates(esao3.parse_csv(TWO_GATES), "gate", input=3))


def test_only_the_falling_edges_are_refused():
    falling = edges((0.0, "eb3", 0), (0.5, "eb3", 0))
    for mode in ("gate", "pulse", "pendulum"):
        with pytest.raises(ValueError, match=r"eb3 has ends of blockings one after the other: .*--edge falling"):
            esao3.gates(falling, mode, input=3)
    with pytest.raises(ValueError, match="--edge falling"):
        esao3.gates(falling, "two_gates", first=4, second=3)


@pytest.mark.parametrize("events, mode, options, message", [
    (TWO_GATES, "speed", {}, "no mode 'speed': the modes are gate, two_gates, pulse, pendulum"),
    (TWO_GATES, "gate", {}, "mode 'gate' needs input=: the digital input of each gate"),
    (TWO_GATES, "pendulum", dict(first=3), "mode 'pendulum' does not take first="),
    (TWO_GATES, "two_gates", dict(first=3), "mode 'two_gates' needs second="),
    (TWO_GATES, "two_gates", {}, "mode 'two_gates' needs first= and second="),
    (TWO_GATES, "two_gates", dict(input=3), "mode 'two_gates' does not take input="),
    (TWO_GATES, "pendulum", dict(input=3, width=0.01), "mode 'pendulum' does not take width="),
    (TWO_GATES, "pendulum", {}, "mode 'pendulum' needs input="),
    (TWO_GATES, "two_gates", dict(first=3, second=4, width=-1), "width= is a length in metres"),
    (TWO_GATES, "gate", dict(input=3, distance=1), "mode 'gate' does not take distance="),
    (TWO_GATES, "pulse", dict(input=3, width=0.01), "mode 'pulse' does not take width="),
    (TWO_GATES, "two_gates", dict(first=3, second="eb3"), "the first and second gates are both eb3"),
    (TWO_GATES, "gate", dict(input=3, width=0), "width= is a length in metres, greater than 0, not 0"),
    (TWO_GATES, "gate", dict(input=3, width="1cm"), "width= is a length in metres"),
    (TWO_GATES, "two_gates", dict(first=3, second=4, distance=-0.5), "distance= is a length in metres"),
    (TWO_GATES, "gate", dict(input=16), "16 is not a digital input: 0-15, or eb0-eb15"),
    (TWO_GATES, "gate", dict(input="ea0"), "'ea0' is not a digital input"),
    (TWO_GATES, "gate", dict(input=True), "True is not a digital input"),
    (SAMPLES, "gate", dict(input=1), "made from an edge-mode recording .* not one of columns time_s, ea0, ea3, eb1"),
])
def test_a_table_that_cannot_be_made_is_refused(events, mode, options, message):
    with pytest.raises(ValueError, match=message):
        esao3.gates(esao3.parse_csv(events), mode, **options)


@needs_recorder
def test_the_real_recorder_s_two_gates_give_the_table(card):
    card.set_digital_inputs(0)
    _, offset = card.log_from(0)

    # Gate 3 blocked, then cleared, then gate 4 blocked and cleared, each
    # change seen by a poll of port 0x304 before the next (after the 16
    # polls that give the states the changes are counted from); the fourth
    # ends the recording.
    def pass_through_both_gates(offset):
        offset = card.wait_for_reads(0x304, offset, count=16)
        for inputs in (1 << 3, 0, 1 << 4):
            card.set_digital_inputs(inputs)
            _, offset = card.log_from(offset)
            offset = card.wait_for_reads(0x304, offset, count=2)
        card.set_digital_inputs(0)

    cart = threading.Thread(target=pass_through_both_gates, args=(offset,))
    cart.start()
    recording = esao3.record(digital=[3, 4], edges=True, events=4, quiet=10)
    cart.join()
    assert [(row["input"], row["state"]) for row in recording] == [
        ("eb3", 1), ("eb3", 0), ("eb4", 1), ("eb4", 0)]
    times = recording["time_s"]
    passage = esao3.gates(recording, "two_gates", first=3, second=4, distance=0.5)
    assert passage.tolist() == [(times[0], times[2], times[2] - times[0], 0.5 / (times[2] - times[0]))]
    blocked = esao3.gates(recording, "gate", input=4)
    assert blocked.tolist() == [(times[2], times[3] - times[2])]
