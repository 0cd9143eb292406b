"""The ESAO3 data-acquisition card from Python, for notebooks.

Every function runs one of the installed programs (brenval, esao3-record),
the first along PATH in a folder that only root may write, or the one in
the folder that ESAO3_PROGRAMS names in full (a build of one's own:
ESAO3_PROGRAMS=/home/me/esao3/build/bin); empty and relative entries of PATH
are never searched. This process itself never holds a right to the ports.
A failed run raises CardError; a channel the card does not serve (brenval's
-777) raises ValueError.

record() returns a numpy structured array whose fields are the recorder's
CSV columns, with a progress bar in a notebook or on a terminal;
read_recording() reads one from a CSV file; plot() draws one, or several
overlaid, for a projector.
derive() adds a column calculated by a formula, fit() fits a model to two
columns, gates() makes the light-gate table of an edge-mode recording, and
period_statistics() the mean and deviation of its periods: the
functions a notebook and the class's page share.
"""

from .card import (label, read_analog, read_digital, read_voltage, write_analog,
                   write_digital, write_voltage)
from .errors import CardError
from .fitting import Fit, Parameter, fit
from .formulas import FormulaError, derive
from .gates import gates, period_statistics
from .plotting import plot
from .recording import parse_csv, read_recording, record

__all__ = [
    "CardError", "Fit", "FormulaError", "Parameter", "derive", "fit", "gates", "label",
    "parse_csv", "period_statistics", "plot", "read_analog", "read_digital", "read_recording", "read_voltage",
    "record", "write_analog", "write_digital", "write_voltage",
]
