"""Recordings: esao3-record's CSV as a numpy structured array."""

import operator
import re
import signal
import subprocess
import sys
import tempfile

import numpy as np

from .errors import CardError, report_in
from .messages import _
from .programs import decimal_number, decode_report, environment, find

# column name -> numpy type, and the decimals esao3-record writes it with
_COLUMN_TYPES = [
    (re.compile(r"time_s"), np.float64, 6),
    (re.compile(r"time_utc"), "datetime64[us]", None),
    (re.compile(r"sa_V"), np.float64, 5),
    (re.compile(r"sb\d+"), np.uint8, None),
    (re.compile(r"ea\d+_V"), np.float64, 5),
    (re.compile(r"ea\d+"), np.int32, None),
    (re.compile(r"eb\d+"), np.uint8, None),
    (re.compile(r"input"), "U4", None),
    (re.compile(r"state"), np.uint8, None),
]


def _column_type(name):
    for pattern, column_type, decimals in _COLUMN_TYPES:
        if pattern.fullmatch(name):
            return column_type, decimals
    raise ValueError(_("a recording has no column {name!r}").format(name=name))


def recording_type(names):
    """The structured array's type for a header's column names; ValueError
    for a name that is not one of the recorder's."""
    return np.dtype([(name, _column_type(name)[0]) for name in names])


def parse_csv(text):
    """The structured array of a recording's CSV text: "," separated with a
    decimal point, or the spreadsheet form, ";" separated with a decimal
    point or comma."""
    lines = [line for line in text.splitlines() if line]
    if not lines:
        raise ValueError(_("the recording is empty: it has no header"))
    separator = ";" if ";" in lines[0] else ","
    return parse_rows(lines[1:], recording_type(lines[0].split(separator)), separator)


def parse_rows(lines, dtype, separator=",", first_line=2):
    """The structured array of a recording's lines after its header, the
    first of them being line first_line of the file."""
    names = dtype.names
    rows = []
    for number, line in enumerate(lines, start=first_line):
        fields = line.split(separator)
        if len(fields) != len(names):
            raise ValueError(_("line {number} has {fields} fields, the header {names}").format(
                number=number, fields=len(fields), names=len(names)))
        rows.append(fields)
    columns = list(zip(*rows)) if rows else [()] * len(names)
    recording = np.empty(len(rows), dtype)
    for name, column in zip(names, columns):
        try:
            recording[name] = _convert(column, dtype[name], separator)
        except ValueError as error:
            raise ValueError(_("column {name}: {error}").format(name=name, error=error)) from None
    return recording


def csv_lines(recording, separator=",", decimal_mark="."):
    """The rows of a recording as esao3-record writes them, each line with
    its newline: its CSV again, byte for byte, from the numbers read from it
    (the recorder writes each column with a fixed number of decimals)."""
    columns = []
    for name in recording.dtype.names:
        column = recording[name]
        decimals = _column_type(name)[1]
        if column.dtype.kind == "M":
            texts = [f"{text}Z" for text in np.datetime_as_string(column, unit="us").tolist()]
        elif decimals is not None:
            # NaN: sa_V on a row that left the output as it was, written empty.
            texts = [format(value, f".{decimals}f").replace(".", decimal_mark) if value == value else ""
                     for value in column.tolist()]
        else:
            texts = [str(value) for value in column.tolist()]
        columns.append(texts)
    return "".join(separator.join(fields) + "\n" for fields in zip(*columns))


def _convert(column, column_type, separator):
    if column_type.kind == "M":
        # numpy reads the UTC times without their "Z", which it would warn of.
        return np.array([field.removesuffix("Z") for field in column], column_type)
    if column_type.kind == "f":
        # sa_V is empty on a row that left the output as it was (before a
        # drive table's first point): nothing is known of it.
        column = [field.replace(",", ".") if separator == ";" else field for field in column]
        return np.array([field or "nan" for field in column]).astype(column_type)
    if column_type.kind in "iu":
        return np.array([int(field) for field in column], column_type)
    return np.array(column).astype(column_type)


def seconds(recording):
    """The rows' times in seconds: time_s, or time_utc since the first row."""
    if "time_s" in recording.dtype.names:
        return recording["time_s"].astype(np.float64)
    times = recording["time_utc"]
    if len(times) == 0:
        return np.zeros(0)
    return (times - times[0]) / np.timedelta64(1, "s")


def read_recording(path):
    """The recording in a CSV file that esao3-record wrote."""
    with open(path, encoding="utf-8") as file:
        return parse_csv(file.read())


def _channels(channels):
    if isinstance(channels, str):
        return channels
    if isinstance(channels, int):
        return str(channels)
    return ",".join(str(operator.index(channel)) for channel in channels)


def _time(value):
    """A time in seconds, or a string with its unit, as esao3-record reads it."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or value < 0:
        raise ValueError(_("{value!r} is not a time").format(value=value))
    microseconds = round(value * 1_000_000)
    if microseconds % 1_000_000 == 0:
        return f"{microseconds // 1_000_000}s"
    if microseconds % 1000 == 0:
        return f"{microseconds // 1000}ms"
    return f"{microseconds}us"


def _number(value):
    if isinstance(value, str):
        return value
    return str(value) if isinstance(value, int) else decimal_number(value)


def _count(value):
    """A count, or a string that esao3-record reads (and refuses, as 2,5)."""
    return value if isinstance(value, str) else str(operator.index(value))


def record_arguments(analog=None, digital=None, *, rate=None, period=None, duration=None,
                     samples=None, volts=False, trigger=None, pretrigger=None,
                     trigger_timeout=None, edges=False, edge=None, debounce=None, events=None, quiet=None,
                     wall_clock=False, drive=None, drive_table=None, drive_digital=None,
                     leave=None):
    """esao3-record's command line for record()'s arguments."""
    options = [
        ("--analog", analog, _channels),
        ("--digital", digital, _channels),
        ("--rate", rate, _number),
        ("--period", period, _time),
        ("--duration", duration, _time),
        ("--samples", samples, _count),
        ("--trigger", trigger, str),
        ("--pretrigger", pretrigger, _count),
        ("--trigger-timeout", trigger_timeout, _time),
        ("--edge", edge, str),
        ("--debounce", debounce, _time),
        ("--events", events, _count),
        ("--quiet", quiet, _time),
        ("--drive", drive, str),
        ("--drive-table", drive_table, str),
        ("--drive-digital", drive_digital, str),
        ("--leave", leave, str),
    ]
    arguments = []
    for option, value, form in options:
        if value is None:
            continue
        arguments += [option, form(value)]
    for option, given in (("--volts", volts), ("--edges", edges), ("--wall-clock", wall_clock)):
        if given:
            arguments.append(option)
    return arguments


def _rows_expected(options):
    """The rows a recording will have, where its options say it; else None."""
    for count in ("samples", "events"):
        if options.get(count) is not None:
            return operator.index(options[count])
    duration, rate, period = (options.get(name) for name in ("duration", "rate", "period"))
    numbers = all(isinstance(value, (int, float)) and not isinstance(value, bool)
                  for value in (duration, rate or period))
    if options.get("trigger") is not None or options.get("edges") or not numbers:
        return None
    return max(1, round(duration * rate if rate else duration / period))


def _in_notebook():
    return "ipykernel" in sys.modules


def _progress_bar(shown, total):
    """A bar of the rows recorded, in a notebook or on a terminal; None where
    no one would see it, or when not wanted."""
    if not shown or not (_in_notebook() or sys.stderr.isatty()):
        return None
    # Imported here: a run without a bar never needs it.
    if _in_notebook():
        from tqdm.auto import tqdm  # a widget where ipywidgets is, else text
    else:
        from tqdm import tqdm
    return tqdm(total=total, desc="esao3-record", unit=" rows", file=sys.stderr)


def _read_rows(output, lines, bar):
    for line in output:
        lines.append(line)
        # The first line is the header.
        if bar is not None and len(lines) > 1:
            bar.update(1)


def record(analog=None, digital=None, *, progress=True, **options):
    """Runs esao3-record and returns what it recorded as a structured array.

    analog, digital: channel numbers (a list, a number or "0-3,5").
    rate (Hz) or period; duration, samples; volts: analog values in volts.
    trigger ("ea0:rising:512", "eb3:change", ...), pretrigger (rows),
    trigger_timeout (by default none: the trigger is waited for until
    interrupted); duration then counts from the trigger.
    edges: light-gate mode, one row (time_s, input, state) per change;
    edge ("rising", "falling", "both"), debounce, events, quiet.
    wall_clock: a time_utc column (datetime64[us]) in place of time_s.
    drive, drive_table (path), drive_digital, leave ("keep" or "off"): each
    row then has what it drove, sa_V (float64, the volts of the code
    written; NaN before a drive table's first point) and sbN (uint8). In
    edge mode drive_digital and leave drive the outputs from the start of
    the watch (a magnet that lets a flag go), and the rows show the inputs
    alone.
    Times are seconds, or strings with their unit ("10ms", "250us").
    progress: a bar of the rows recorded, shown in a notebook or on a
    terminal, and nowhere else; False: none.

    Without duration, samples, events or quiet the recording goes on until
    interrupted (the notebook's stop button): what was recorded is returned.
    Raises CardError when the recorder fails, ValueError for a command line
    it refuses (or while another recording holds the card), TimeoutError
    when the trigger's wait ended without it (its timeout, or an interrupt).
    """
    # An interpreter that dies (a notebook's kernel restarted) stops the
    # recording with it, which leaves the outputs as asked.
    command = [find("esao3-record"), *record_arguments(analog, digital, **options), "--stop-with-parent"]
    bar = _progress_bar(progress, _rows_expected(options))
    lines = []
    # Standard error goes to a file, read at the end, so that the rows are
    # read as they come without both pipes to watch.
    with tempfile.TemporaryFile() as errors_file:
        # A group of its own: an interrupt is passed on once, by us, so that
        # the recorder ends its recording and prints the summary rather than
        # dying.
        recorder = subprocess.Popen(command, env=environment(), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=errors_file, process_group=0)
        try:
            try:
                _read_rows(recorder.stdout, lines, bar)
            except KeyboardInterrupt:
                recorder.send_signal(signal.SIGINT)
                _read_rows(recorder.stdout, lines, bar)
        finally:
            recorder.stdout.close()
            recorder.wait()
            if bar is not None:
                bar.close()
        errors_file.seek(0)
        errors = decode_report(errors_file.read())
    output = b"".join(lines)
    if recorder.returncode == 2:
        raise ValueError(errors.strip())
    if recorder.returncode == 3:
        raise TimeoutError(errors.strip().splitlines()[-1])
    if recorder.returncode != 0:
        raise CardError(report_in(errors), recorder.returncode)
    return parse_csv(output.decode("ascii"))
