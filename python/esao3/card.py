"""One operation on the card per call, each a run of the installed brenval."""

import math
import operator
from fractions import Fraction

from .messages import N_, _
from .programs import decimal_number, run_brenval

NOT_SERVED = -777

# kind -> what the channel is, for the messages
_KINDS = {
    "ea": N_("analog input"),
    "ead": N_("analog input"),
    "sa": N_("analog output"),
    "sad": N_("analog output"),
    "eb": N_("digital input"),
    "sb": N_("digital output"),
}

# The analog output takes one byte: codes 0-255 at 0.04 V each.
_MAX_CODE = 255

# The reads brenval makes of an input; an output is not tried, since that
# would set it.
_READS = {"ea", "ead", "eb"}

# brenval computes in the x87's extended format: a 64-bit significand.
_EXTENDED_BITS = 64
_DOUBLE_BITS = 53


def _rounded(value, bits):
    """value (a Fraction) rounded to bits significant bits, ties to even, as
    the FPU rounds a result."""
    if value == 0:
        return value
    magnitude = abs(value)
    exponent = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** exponent > magnitude:
        exponent -= 1
    scale = Fraction(2) ** (bits - 1 - exponent)
    # round() of a Fraction takes a tie to the even neighbour.
    return round(value * scale) / scale


_VOLTS_PER_CODE = _rounded(Fraction("0.04"), _EXTENDED_BITS)


def _latched_code(volts_text):
    """The code brenval's sad latches for this text: it reads the decimal
    into the extended format, then a double; divides by 0.04 in the extended
    format, and rounds to the nearest code, ties to even."""
    volts = _rounded(_rounded(Fraction(volts_text), _EXTENDED_BITS), _DOUBLE_BITS)
    return round(_rounded(volts / _VOLTS_PER_CODE, _EXTENDED_BITS))


def _channel(n):
    # operator.index refuses 1.5, which brenval would round without a word.
    return operator.index(n)


def _served(kind, n, answer):
    if answer == NOT_SERVED:
        raise ValueError(_("{kind} channel {n} is not served").format(kind=_(_KINDS[kind]), n=n))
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
        raise ValueError(_("analog output code {code} is not within 0-{most}").format(code=code, most=_MAX_CODE))
    return int(run_brenval("sa", "0", str(code)))


def write_voltage(volts):
    """Sets the analog output to the step of 0.04 V nearest to volts (0 to
    10.2 V; a tie goes to the even code); returns the volts set, the code
    times 0.04: write_voltage(2.51) gives 2.52."""
    volts = float(volts)
    text = decimal_number(volts) if math.isfinite(volts) else None
    # brenval would latch the low byte of a code beyond the range.
    code = _latched_code(text) if text is not None else None
    if code is None or not 0 <= code <= _MAX_CODE:
        raise ValueError(_("analog output {volts} V is not within 0-10.2 V").format(volts=volts))
    # brenval answers with the volts asked, which is no news: the code says
    # what the output gives.
    run_brenval("sad", "0", text)
    return code * 4 / 100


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
    """The label of channel n of a kind ("ea", "ead", "sa", "sad", "eb", "sb"),
    "" for a channel the card serves without a label (analog inputs 4-7).

    An empty label of an input is told from a channel the card does not
    serve by reading the input once; every output the card serves has a
    label, so an output is never set to find out.
    """
    if kind not in _KINDS:
        raise ValueError(_("no labels of kind {kind!r}: the kinds are {kinds}").format(
            kind=kind, kinds=", ".join(_KINDS)))
    n = _channel(n)
    text = run_brenval("n" + kind, str(n)).decode("latin-1")
    if not text and kind in _READS:
        _served(kind, n, float(run_brenval(kind, str(n))))
    elif not text:
        _served(kind, n, NOT_SERVED)
    return text
