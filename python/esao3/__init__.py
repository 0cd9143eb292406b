"""The ESAO3 data-acquisition card from Python, for notebooks.

Every function runs one of the installed programs (brenval, esao3-record)
found along PATH; this process itself never holds a right to the ports.
A failed run raises CardError; a channel the card does not serve (brenval's
-777) raises ValueError.

record() returns a numpy structured array whose fields are the recorder's
CSV columns, with a progress bar in a notebook or on a terminal;
read_recording() reads one from a CSV file; plot() draws one.
"""

from .card import (label, read_analog, read_digital, read_voltage, write_analog,
                   write_digital, write_voltage)
from .errors import CardError
from .plotting import plot
from .recording import parse_csv, read_recording, record

__all__ = [
    "CardError", "label", "parse_csv", "plot", "read_analog", "read_digital",
    "read_recording", "read_voltage", "record", "write_analog", "write_digital",
    "write_voltage",
]
