"""Light gates: the times of an edge-mode recording's blockings, as a table.

A light gate's input reads 1 while its beam is cut: a row with state 1 is a
blocking (the leading edge of whatever passes), state 0 its end.
"""

import math
import numbers
import re

import numpy as np

from .messages import _
from .recording import seconds

BLOCKED = 1
_INPUT = re.compile(r"eb([0-9]|1[0-5])")
_DIGITAL_INPUTS = 16

# mode -> the inputs it needs, and the lengths its speeds are computed from
_MODES = {
    "gate": (("input",), ("width",)),
    "two_gates": (("first", "second"), ("distance", "width")),
    "pulse": (("input",), ()),
    "pendulum": (("input",), ()),
}


def _input_name(value):
    """ "eb3" for 3 or "eb3"; ValueError for what is not a digital input."""
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        if 0 <= value < _DIGITAL_INPUTS:
            return f"eb{value}"
    elif isinstance(value, str) and _INPUT.fullmatch(value):
        return value
    raise ValueError(_("{value!r} is not a digital input: 0-15, or eb0-eb15").format(value=value))


def blockings(events, name):
    """The (start, end) times in seconds of each blocking of input name, end
    NaN for one still going on at the recording's end; and the states that
    follow themselves, when the recording kept one edge only (--edge)."""
    chosen = events["input"] == name
    times = seconds(events)[chosen]
    states = events["state"][chosen]
    spans = []
    repeated = set()
    previous = None
    for time, state in zip(times, states):
        if state == previous:
            repeated.add(int(state))
        if state == BLOCKED:
            spans.append([time, math.nan])
        elif spans and math.isnan(spans[-1][1]):
            spans[-1][1] = time
        previous = state
    return [tuple(span) for span in spans], repeated


def leading_edges(events):
    """The time in seconds and the input of each blocking, in the
    recording's order."""
    chosen = events["state"] == BLOCKED
    return seconds(events)[chosen], events["input"][chosen]


def gates(events, mode, *, input=None, first=None, second=None, width=None, distance=None):
    """The light-gate table of an edge-mode recording (time_s or time_utc,
    input, state) of record() or read_recording(), as a structured array;
    times in seconds on the recording's own clock, as its time_s gives
    them (time_utc: since its first row).

    mode "gate", with input (3 or "eb3"): each whole blocking of the gate,
      blocked_at_s and blocked_s, the time it stayed blocked (a blocking
      still going on at the end gives no row); with width (the flag's, in
      metres) speed_m_s = width / blocked_s, else no speed_m_s.
    mode "two_gates", with first and second: each passage, from a blocking
      of the first gate to the next blocking of the second (leading edge to
      leading edge; the first gate's other blockings in between belong to
      the same passage), first_blocked_at_s, second_blocked_at_s and
      interval_s; with distance (between the gates, in metres)
      speed_m_s = distance / interval_s. With width (the flag's), the speed
      at each gate, width over the time the blocking that starts or ends
      the passage lasted, first_speed_m_s and second_speed_m_s (NaN for a
      blocking still going on at the end), and acceleration_m_s2, the
      change of speed over the time between the blockings' middles: a mean
      speed over a blocking is the speed at its middle when the
      acceleration is constant, so a falling flag gives g.
    mode "pulse", with input: from each blocking to the next, blocked_at_s,
      period_s and frequency_hz.
    mode "pendulum", with input: a pendulum cuts the beam twice a period, so
      each period runs from a blocking to the second one after it, the
      periods one after the other without overlapping (blockings 0 to 2,
      2 to 4, ...): blocked_at_s and period_s.
    input may be left out when the recording holds the changes of one input.

    Raises ValueError for an unknown mode, an input the mode needs and is
    not given (or one it does not take), a width or distance that is not a
    positive number, a recording that is not an edge-mode one, or one that
    lacks the edges the mode needs.
    """
    if mode not in _MODES:
        raise ValueError(_("no mode {mode!r}: the modes are {modes}").format(mode=mode, modes=', '.join(_MODES)))
    needed, lengths = _MODES[mode]
    given = {"input": input, "first": first, "second": second, "width": width, "distance": distance}
    for option, value in given.items():
        if option in needed or option in lengths:
            continue
        if value is not None:
            raise ValueError(_("mode {mode!r} does not take {option}=").format(mode=mode, option=option))
    is_edge_recording = events.dtype.names is not None and {"input", "state"} <= set(events.dtype.names)
    if is_edge_recording and needed == ("input",) and input is None:
        given["input"] = _only_input(events)
    missing = [option for option in needed if given[option] is None]
    if missing:
        inputs = " and ".join(f"{option}=" for option in missing)
        raise ValueError(_("mode {mode!r} needs {inputs}: the digital input of each gate (3 or \"eb3\")").format(
            mode=mode, inputs=inputs))
    for length in lengths:
        if given[length] is not None:
            given[length] = _positive_length(length, given[length])
    if not is_edge_recording:
        raise ValueError(_("the light-gate table is made from an edge-mode recording (time_s, input, state), "
                           "not one of columns {columns}").format(columns=', '.join(events.dtype.names or ())))
    if mode == "two_gates":
        return _two_gates(events, _input_name(first), _input_name(second), given["distance"], given["width"])
    name = _input_name(given["input"])
    spans = _spans(events, name, needs_ends=mode == "gate")
    starts = np.array([start for start, _ in spans], dtype=np.float64)
    if mode == "gate":
        return _gate(spans, given["width"])
    if mode == "pulse":
        periods = np.diff(starts)
        return _table([("blocked_at_s", starts[:-1]), ("period_s", periods), ("frequency_hz", 1 / periods)])
    every_second = starts[::2]
    return _table([("blocked_at_s", every_second[:-1]), ("period_s", np.diff(every_second))])


def period_statistics(table):
    """The mean and the standard deviation of the periods of a pulse or
    pendulum table (its period_s), in seconds: the deviation of the
    periods about their mean, sqrt(sum((T - mean)²) / (n - 1)); NaN where
    there are too few periods: none for the mean, one for the deviation."""
    if table.dtype.names is None or "period_s" not in table.dtype.names:
        raise ValueError(_("the periods are those of a pulse or pendulum table (period_s)"))
    periods = table["period_s"]
    mean = float(np.mean(periods)) if len(periods) else math.nan
    deviation = float(np.std(periods, ddof=1)) if len(periods) > 1 else math.nan
    return mean, deviation


def _only_input(events):
    """The one input whose changes the recording holds; None for none or several."""
    names = set(events["input"].tolist())
    return names.pop() if len(names) == 1 else None


def _positive_length(option, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 < value < math.inf:
        raise ValueError(_("{option}= is a length in metres, greater than 0, not {value!r}").format(
            option=option, value=value))
    return float(value)


def _spans(events, name, needs_ends):
    spans, repeated = blockings(events, name)
    if 1 - BLOCKED in repeated:
        raise ValueError(_("{name} has ends of blockings one after the other: the recording kept only those "
                           "(--edge falling), and the times are taken from the blockings").format(name=name))
    if needs_ends and BLOCKED in repeated:
        raise ValueError(_("{name} has blockings one after the other: the recording kept only those (--edge rising), "
                           "and the time blocked needs their ends too (--edge both)").format(name=name))
    return spans


def _gate(spans, width):
    whole = [(start, end) for start, end in spans if not math.isnan(end)]
    starts = np.array([start for start, _ in whole], dtype=np.float64)
    blocked = np.array([end - start for start, end in whole], dtype=np.float64)
    columns = [("blocked_at_s", starts), ("blocked_s", blocked)]
    if width is not None:
        columns.append(("speed_m_s", width / blocked))
    return _table(columns)


def _two_gates(events, first, second, distance, width):
    if first == second:
        raise ValueError(_("the first and second gates are both {first}: two gates are two inputs").format(first=first))
    # A speed at a gate needs its blockings' ends.
    spans = {name: _spans(events, name, needs_ends=width is not None) for name in (first, second)}
    passages = []  # the blocking of each gate that starts and ends it
    taken = {first: 0, second: 0}
    passage_start = None
    # Not "for _, name": a local _ would hide the messages' _ in the whole function.
    for name in leading_edges(events)[1]:
        if name not in taken:
            continue
        span = spans[name][taken[name]]
        taken[name] += 1
        if name == first and passage_start is None:
            passage_start = span
        elif name == second and passage_start is not None:
            passages.append((passage_start, span))
            passage_start = None
    starts = np.array([start for (start, _), _ in passages], dtype=np.float64)
    ends = np.array([start for _, (start, _) in passages], dtype=np.float64)
    columns = [("first_blocked_at_s", starts), ("second_blocked_at_s", ends), ("interval_s", ends - starts)]
    # Both gates seen at one poll: an infinite speed, as measured.
    with np.errstate(divide="ignore", invalid="ignore"):
        if distance is not None:
            columns.append(("speed_m_s", distance / (ends - starts)))
        if width is not None:
            first_lasted, second_lasted = (np.array([end - start for start, end in at_gate], dtype=np.float64)
                                           for at_gate in ([one for one, _ in passages], [two for _, two in passages]))
            first_speed, second_speed = width / first_lasted, width / second_lasted
            between_middles = (ends + second_lasted / 2) - (starts + first_lasted / 2)
            columns += [("first_speed_m_s", first_speed), ("second_speed_m_s", second_speed),
                        ("acceleration_m_s2", (second_speed - first_speed) / between_middles)]
    return _table(columns)


def _table(columns):
    table = np.empty(len(columns[0][1]), [(name, np.float64) for name, _ in columns])
    for name, values in columns:
        table[name] = values
    return table
