"""The ESAO3 data-acquisition card from Python, for notebooks.

Every function runs one of the installed programs (brenval, esao3-record)
found along PATH; this process itself never holds a right to the ports.
A failed run raises CardError; a channel the card does not serve (brenval's
-777, or an empty label) raises ValueError.
"""

from .card import (label, read_analog, read_digital, read_voltage, write_analog,
                   write_digital, write_voltage)
from .errors import CardError

__all__ = [
    "CardError", "label", "read_analog", "read_digital", "read_voltage",
    "write_analog", "write_digital", "write_voltage",
]
