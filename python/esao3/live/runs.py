"""The runs of a session: each a running or finished esao3-record, its rows
read as they come into numpy arrays, and the columns calculated from them.

The rows are read on the event loop; a request's heavy work (a fit, a long
column, an export) runs on a thread over a run's rows so far: rows() is the
arrays' first rows, which the reader never writes again (it writes after
them, and into new arrays when they grow), so no lock is needed for them.
Only the calculated columns, extended as rows arrive, are behind a lock.
"""

import asyncio
import inspect
import json
import math
import mmap
import os
import re
import signal
import tempfile
import threading
import time

import numpy as np

from ..errors import report_in
from ..formulas import Formula, check_column_name
from ..messages import _
from ..programs import decode_report, environment, find
from ..recording import csv_lines, parse_rows, record_arguments, recording_type

OPTIONS = tuple(inspect.signature(record_arguments).parameters)
_FLAGS = ("volts", "edges", "wall_clock")
_NAME_LENGTH = 100
_UNIT_LENGTH = 20
# Besides letters of any script (µ, Ω) and digits: the signs of a lesson's units
# (m/s², kΩ, °C, %, m.s^-2, N·m, (V)), none of which is markup.
_UNIT_SIGNS = " /.*^-²³%()°·"
# Bounds that no lesson meets: a run at 5 kHz for ten minutes, a class's
# runs of a morning, far more columns than a lesson calculates.
MAX_ROWS = 3_000_000
MAX_RUNS = 50
MAX_CALCULATED = 20
# An option's text (a trigger, a wave): the recorder's messages quote it.
_TEXT_LENGTH = 200
# A line of the recorder's standard error, as kept.
_LINE_LENGTH = 1000
_READ_SIZE = 1 << 16
_FIRST_CAPACITY = 1024
# Rows of a column or of the CSV in one piece of an answer.
_PIECE = 2_000
# The option that a refusal of the recorder names first: "esao3-record: --samples '2,5': ...".
_REFUSED_OPTION = re.compile(r"esao3-record: (--[a-z-]+)")
# The line --status-lines writes four times a second while the trigger waits.
_WAITING_LINE = re.compile(rb"esao3-record: waiting for (\S+), [0-9.]+ s; (.*)\n")


class Refused(Exception):
    """What a request asks that cannot be done, the HTTP status saying so,
    and the option of the page's form that it concerns, if one."""

    def __init__(self, status, message, field=None):
        super().__init__(message)
        self.status = status
        self.field = field


def _checked_options(options):
    """The recorder's command line for options named as record()'s keywords;
    Refused for one that is not an option or not of its kind."""
    if not isinstance(options, dict):
        raise Refused(400, _("the options are a JSON object: {\"analog\": [0], \"rate\": 100, ...}"))
    for name, value in options.items():
        if name not in OPTIONS:
            raise Refused(400, _("no option {name!r}: the options are {options}").format(
                name=name, options=', '.join(OPTIONS)))
        if name in _FLAGS:
            if not isinstance(value, bool):
                raise Refused(400, _("{name} is true or false, not {value!r}").format(name=name, value=value), name)
        elif not (value is None or isinstance(value, (str, int, float)) or
                  (name in ("analog", "digital") and isinstance(value, list))):
            raise Refused(400, _("{name} is a number or a string, not {value!r}").format(name=name, value=value), name)
        if isinstance(value, str) and name != "drive_table" and len(value) > _TEXT_LENGTH:
            raise Refused(400, _("{name} is a text of at most {longest} characters, not {length}").format(
                name=name, longest=_TEXT_LENGTH, length=len(value)), name)
    try:
        return record_arguments(**options)
    except (TypeError, ValueError) as error:
        raise Refused(400, _("the options are refused: {error}").format(error=error)) from None


def recorder_message(stderr):
    """What the recorder said, without its pointer to --help, which the page
    does not have; the recorder spoke the request's language."""
    help_line = re.compile("^" + re.escape(_("Try 'esao3-record --help'.")) + "$", re.MULTILINE)
    return help_line.sub("", report_in(stderr)).strip()


def refused_field(message):
    """The option of record() that a refusal of the recorder concerns, or None."""
    match = _REFUSED_OPTION.match(message)
    name = match and match.group(1)[2:].replace("-", "_")
    return name if name in OPTIONS else None


def unit_of(column):
    """The unit of a recorder's column, as the page labels it."""
    if column == "time_s":
        return "s"
    if re.fullmatch(r"ea\d+_V|sa_V", column):
        return "V"
    if re.fullmatch(r"ea\d+", column):
        return "count"
    return ""


def _empty(length, dtype):
    """An array in memory mapped for it alone: only what is written into it
    is resident, and it is given back whole to the system when the array
    goes, which memory taken from the heap may not be."""
    dtype = np.dtype(dtype)
    return np.frombuffer(mmap.mmap(-1, max(1, length * dtype.itemsize)), dtype, count=length)


def _grown(array, needed):
    """array, or a copy twice as long (or more) when it cannot hold needed
    rows; the rows already in it stay where they are in the old one."""
    if needed <= len(array):
        return array
    grown = _empty(max(needed, 2 * len(array)), array.dtype)
    grown[:len(array)] = array
    return grown


class _Calculated:
    """A calculated column: its formula, read once, and its values for the
    rows it has been extended to."""

    def __init__(self, name, unit, text, formula):
        self.name = name
        self.unit = unit
        self.text = text
        self.formula = formula
        self.values = _empty(0, np.float64)
        self.rows = 0


class Run:
    """One recording: the recorder's process while it runs, the rows it
    wrote (and when each came in), its standard error."""

    def __init__(self, number, options, process, table, changed):
        self.id = number
        self.name = _("run {number}").format(number=number)
        self.options = options  # as asked, for a page to show them again
        self.process = process
        self.table = table  # the server's file of the drive table, or None
        self._changed = changed
        self.header = []
        self.dtype = None
        self._rows = None
        self._keeping = True  # False once the rows reach MAX_ROWS
        self._received = _empty(_FIRST_CAPACITY, np.float64)  # the wall-clock time each row came in
        self.count = 0
        self.errors = bytearray()
        self.message = ""  # the server's own word on the run, when it ended it
        self.waiting = None  # {"condition", "values"} while the trigger waits
        self.state = "recording"
        self.status = None
        self.calculated = []
        self._calculating = threading.Lock()
        self._news = asyncio.Event()

    @classmethod
    async def start(cls, number, options, changed):
        """A recording started with these options, once the recorder has
        written its header; Refused with its message when it refuses them
        or fails before. changed() is called as its name or state changes."""
        table = None
        asked = options
        if isinstance(options, dict) and options.get("drive_table") is not None:
            # The table's text, never a path: the server reads no file a request names.
            if not isinstance(options["drive_table"], str):
                raise Refused(400, _("drive_table is the table's text, \"time_s,volts\\n0,1\\n...\""))
            table = tempfile.NamedTemporaryFile("w", prefix="esao3-live-", suffix=".csv", delete=False)
            with table:
                table.write(options["drive_table"])
            options = {**options, "drive_table": table.name}
        try:
            arguments = _checked_options(options)
            if options.get("trigger") is not None:
                arguments.append("--status-lines")
            try:
                program = find("esao3-record")
            except (OSError, ValueError) as error:
                raise Refused(500, str(error)) from None
            # A group of its own: an interrupt of the server is passed on once, by it.
            # Started from the event loop's thread, which lives as long as the
            # server: the recorder stops when that thread ends.
            process = await asyncio.create_subprocess_exec(
                program, *arguments, "--stop-with-parent", env=environment(), stdin=asyncio.subprocess.DEVNULL,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE, process_group=0)
        except BaseException:
            if table is not None:
                os.unlink(table.name)
            raise
        run = cls(number, dict(asked), process, table.name if table else None, changed)
        errors = asyncio.create_task(run._read_errors())
        header = await process.stdout.readline()
        try:
            run._take_header(header.decode("ascii").rstrip("\n").split(","))
        except ValueError:
            if header:
                run.stop()
            await errors
            await run._finish()
            if header:
                raise Refused(500, _("esao3-record wrote a header that is not a recording's: {header!r}").format(
                    header=header[:100])) from None
            message = recorder_message(run.report)
            raise Refused(400 if run.status == 2 else 500,
                          message or _("esao3-record ended with status {status}").format(status=run.status),
                          refused_field(message)) from None
        run._reader = asyncio.create_task(run._read_rows(errors))
        return run

    def _take_header(self, names):
        self.dtype = recording_type(names)
        self.header = names
        self._rows = _empty(_FIRST_CAPACITY, self.dtype)

    async def _read_errors(self):
        async for line in _lines(self.process.stderr):
            if waiting := _WAITING_LINE.fullmatch(line):
                self.waiting = _waiting_state(waiting)
            else:
                self.errors += line
            self._tell()

    async def _read_rows(self, errors):
        pending = b""
        while chunk := await self.process.stdout.read(_READ_SIZE):
            *lines, pending = (pending + chunk).split(b"\n")
            if lines and self._keeping:
                self._add(lines)
                self._tell()
        if pending and self._keeping:  # a last row without its newline
            self._add([pending])
        await errors
        await self._finish()

    def _add(self, lines):
        """Adds the rows of these lines, up to MAX_ROWS; a run that reaches
        it is stopped, and the rows after it are read and left."""
        rows, error = self._parsed(lines[:MAX_ROWS - self.count])
        end = self.count + len(rows)
        self._rows = _grown(self._rows, end)
        self._received = _grown(self._received, end)
        self._rows[self.count:end] = rows
        self._received[self.count:end] = time.time()
        self.count = end
        if error is not None:
            self._cut(_("esao3-live: esao3-record wrote a row that cannot be read ({error}): "
                        "the run was stopped there").format(error=error))
        elif end == MAX_ROWS:
            self._cut(_("esao3-live: the run reached {most} rows, the most a run keeps: it was stopped as Stop stops "
                        "it, and the rows after are not kept").format(most=MAX_ROWS))

    def _parsed(self, lines):
        """The rows of lines up to the first that cannot be read, and why it
        cannot (None when every one can)."""
        try:
            return self._rows_of(lines, 0), None
        except ValueError:
            for at in range(len(lines)):
                try:
                    self._rows_of(lines[at:at + 1], at)
                except ValueError as error:
                    return self._rows_of(lines[:at], 0), error
            raise

    def _rows_of(self, lines, at):
        texts = [line.decode("ascii") for line in lines]
        return parse_rows(texts, self.dtype, first_line=self.count + at + 2)

    def _cut(self, message):
        self.message = message
        self._keeping = False
        self.stop()

    async def _finish(self):
        self.status = await self.process.wait()
        self.state = "finished" if self.status == 0 else "failed"
        if self.table is not None:
            os.unlink(self.table)
        self._tell()
        self._changed()

    def _tell(self):
        self._news.set()
        self._news = asyncio.Event()

    def news(self):
        """The event that the next row, line of standard error or the end sets:
        taken before a stream sends what it has, so that news coming in
        between still wakes it."""
        return self._news

    def stop(self):
        """Ends the recording as Ctrl+C does: the recorder keeps every row."""
        if self.state == "recording":
            self.process.send_signal(signal.SIGINT)
            self.state = "stopping"
            self._changed()

    @property
    def ended(self):
        return self.state in ("finished", "failed")

    @property
    def waiting_state(self):
        """What the trigger waits for and the input's latest value, until the first row."""
        return self.waiting if self.state == "recording" and not self.count else None

    @property
    def report(self):
        text = decode_report(bytes(self.errors))
        if self.table:
            # The server's own file for the table, which the page never named.
            text = text.replace(f"--drive-table {self.table}", "drive_table").replace(self.table, "drive_table")
        return text

    def rows(self):
        """The rows so far, a structured array that no one writes again: to
        be taken on the event loop, and then read on any thread."""
        return self._rows[:self.count]

    def row_events(self, rows, start):
        """The stream's events of rows[start:], rows from rows(): for a
        thread when they are many. The times they came in are read from
        whichever array holds them by then, all of which hold those rows'."""
        received = self._received[start:len(rows)].tolist()
        lines = csv_lines(rows[start:]).splitlines()
        # The recorder's fields are numbers, ebN and times: nothing to escape in JSON.
        return "".join(f'id: {index}\nevent: row\ndata: {{"row": "{line}", "received": {when!r}}}\n\n'
                       for index, line, when in zip(range(start, len(rows)), lines, received))

    def csv(self, rows, spreadsheet):
        """The recorder's CSV of rows (from rows()), byte for byte, or its
        spreadsheet form, ";" between fields and a decimal comma: in pieces,
        as json_array is."""
        separator, mark = (";", ",") if spreadsheet else (",", ".")
        return [(separator.join(self.header) + "\n").encode("ascii")] + [
            csv_lines(rows[start:start + _PIECE], separator, mark).encode("ascii")
            for start in range(0, len(rows), _PIECE)]

    def columns(self):
        return ([{"name": name, "unit": unit_of(name)} for name in self.header] +
                [{"name": c.name, "unit": c.unit, "formula": c.text} for c in self.calculated])

    def table_of(self, rows):
        """{name: column} of rows (from rows()) and of the calculated
        columns over them, extended to them where rows came since."""
        with self._calculating:
            return self._extended(rows)

    def _extended(self, rows):
        columns = {name: rows[name] for name in self.header}
        for column in self.calculated:
            if column.rows < len(rows):
                new = {name: values[column.rows:len(rows)] for name, values in columns.items()}
                column.values = _grown(column.values, len(rows))
                column.values[column.rows:len(rows)] = column.formula.evaluate(new, len(rows) - column.rows)
                column.rows = len(rows)
            columns[column.name] = column.values[:len(rows)]
        return columns

    def add_column(self, rows, name, unit, formula):
        """Adds a calculated column, computed over rows (from rows()) at
        once and over later rows as they come; ValueError (a FormulaError
        with the place where it fails) when it cannot be, and nothing
        changes. For a thread: it computes the column."""
        if not isinstance(unit, str) or len(unit) > _UNIT_LENGTH or \
                not all(c.isalpha() or c in "0123456789" or c in _UNIT_SIGNS for c in unit):
            raise ValueError(_("a unit is at most {longest} letters, digits and {signs} or spaces, "
                               "not {unit!r}").format(longest=_UNIT_LENGTH, signs=' '.join(_UNIT_SIGNS[1:]), unit=unit))
        if not isinstance(formula, str):
            raise ValueError(_("the formula is a text, not {formula!r}").format(formula=formula))
        with self._calculating:
            if len(self.calculated) >= MAX_CALCULATED:
                raise Refused(409, _("a run has at most {most} calculated columns: this one has them all").format(
                    most=MAX_CALCULATED))
            columns = self._extended(rows)
            check_column_name(name, columns)
            column = _Calculated(name, unit, formula, Formula(formula, {n: c.dtype for n, c in columns.items()}))
            column.values = _empty(len(rows), np.float64)
            column.values[:] = column.formula.evaluate(columns, len(rows))
            column.rows = len(rows)
            self.calculated.append(column)

    def rename(self, name):
        if not isinstance(name, str) or not name.strip() or len(name) > _NAME_LENGTH or not name.isprintable():
            raise ValueError(_("a run's name is a line of text of 1 to {longest} characters, not {name!r}").format(
                longest=_NAME_LENGTH, name=name))
        self.name = name
        self._changed()

    def summary(self):
        return {"id": self.id, "name": self.name, "state": self.state, "rows": self.count,
                "columns": self.columns(), "status": self.status, "report": self.report,
                "message": self.message, "waiting": self.waiting_state,
                "options": self.options}


async def _lines(stream):
    """The lines of a stream, each with its newline; a line longer than
    _LINE_LENGTH is cut there, so that no line can overrun the reader."""
    pending = b""
    while chunk := await stream.read(_READ_SIZE):
        *lines, pending = (pending + chunk).split(b"\n")
        for line in lines:
            yield line[:_LINE_LENGTH] + b"\n"
        if len(pending) > _LINE_LENGTH:
            pending = pending[:_LINE_LENGTH]
    if pending:
        yield pending + b"\n"


def _waiting_state(line):
    values = {}
    for pair in line.group(2).decode("ascii").split(", "):
        name, _space, value = pair.partition(" ")
        values[name] = float(value)
    return {"condition": line.group(1).decode("ascii"), "values": values}


def json_array(column):
    """A column as the text of a JSON array, in pieces: numbers (null where
    there is none), or texts. A piece at a time, as a thread holds Python's
    lock for the whole of one call into json or one join, which would keep
    the event loop waiting for as long as a long column takes."""
    pieces = [_json_slice(column[start:start + _PIECE]) for start in range(0, len(column), _PIECE)] or [""]
    pieces = [", " + piece for piece in pieces]
    pieces[0] = "[" + pieces[0][2:]
    pieces[-1] += "]"
    return pieces


def _json_slice(column):
    if column.dtype.kind in "iub":
        values = column.tolist()
    elif column.dtype.kind == "f":
        finite_values = np.isfinite(column)
        values = column.tolist() if finite_values.all() else np.where(finite_values, column, None).tolist()
    else:
        values = [str(value) for value in column]
    return json.dumps(values)[1:-1]


def finite(value):
    return value if isinstance(value, (int, float)) and math.isfinite(value) else None
