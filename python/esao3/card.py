"""One operation on the card per call, each a run of the installed brenval."""

import operator

from .programs import decimal_number, run_brenval

NOT_SERVED = -777

# kind -> what the channel is, for the messages
_KINDS = {
    "ea": "analog input",
    "ead": "analog input",
    "sa": "analog output",
    "sad": "analog output",
    "eb": "digital input",
    "sb": "digital output",
}

# The analog output takes one byte: codes 0-255 at 0.04 V each.
_MAX_CODE = 255
_VOLTS_PER_CODE = 0.04


def _channel(n):
    # operator.index refuses 1.5, which brenval would round without a word.
    return operator.index(n)


def _served(kind, n, answer):
    if answer == NOT_SERVED:
        raise ValueError(f"{_KINDS[kind]} channel {n} is not served")
    return answer


def read_analog(n):
    """Analog input n (0-7): the 10-bit count, 0-1023."""
    n = _channel(n)
    return _served("ea", n, int(run_brenval("ea", str(n))))


def read_voltage(n):
    """Analog input n (0-7) in volts: the count / 1000, to five decimals."""
    n = _channel(n)
    return _served("ead", n, float(run_brenval("ead", str(n))))


def write_analog(code):
    """Sets the analog output to code (0-255, 0.04 V each); returns the code."""
    code = operator.index(code)
    if not 0 <= code <= _MAX_CODE:
        raise ValueError(f"analog output code {code} is not within 0-{_MAX_CODE}")
    return int(run_brenval("sa", "0", str(code)))


def write_voltage(volts):
    """Sets the analog output to volts (0-10.2 V, by steps of 0.04 V: the
    nearest step is written); returns the volts as brenval gives them."""
    volts = float(volts)
    if not 0 <= volts <= _MAX_CODE * _VOLTS_PER_CODE:
        raise ValueError(f"analog output {volts} V is not within 0-{_MAX_CODE * _VOLTS_PER_CODE:g} V")
    return float(run_brenval("sad", "0", decimal_number(volts)))


def read_digital(n):
    """Digital input n (0-15): 1 or 0."""
    n = _channel(n)
    return _served("eb", n, int(run_brenval("eb", str(n))))


def write_digital(n, state):
    """Turns digital output n (0-3) on when state is true, else off;
    returns the state written, 1 or 0."""
    n = _channel(n)
    state = 1 if state else 0
    answer = _served("sb", n, int(run_brenval("sb", str(n), str(state))))
    return answer - 100 * n


def label(kind, n):
    """The label of channel n of a kind ("ea", "ead", "sa", "sad", "eb", "sb")."""
    if kind not in _KINDS:
        raise ValueError(f"no labels of kind {kind!r}: the kinds are {', '.join(_KINDS)}")
    n = _channel(n)
    text = run_brenval("n" + kind, str(n)).decode("latin-1")
    if not text:
        raise ValueError(f"{_KINDS[kind]} channel {n} is not served")
    return text
