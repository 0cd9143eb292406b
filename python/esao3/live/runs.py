"""The runs of a session: each a running or finished esao3-record, its CSV
kept byte for byte, and the columns calculated from it."""

import asyncio
import inspect
import math
import os
import re
import signal
import tempfile
import time

from ..errors import report_in
from ..formulas import derive
from ..programs import decode_report, environment, find
from ..recording import parse_csv, record_arguments

OPTIONS = tuple(inspect.signature(record_arguments).parameters)
_FLAGS = ("volts", "edges", "wall_clock")
_NAME_LENGTH = 100
_UNIT_LENGTH = 20
# Besides letters of any script (µ, Ω) and digits: the signs of a lesson's units
# (m/s², kΩ, °C, %, m.s^-2, N·m, (V)), none of which is markup.
_UNIT_SIGNS = " /.*^-²³%()°·"
_HELP_LINE = re.compile(r"^Try 'esao3-record --help'\.$", re.MULTILINE)
# The line --status-lines writes four times a second while the trigger waits.
_WAITING_LINE = re.compile(rb"esao3-record: waiting for (\S+), [0-9.]+ s; (.*)\n")


class Refused(Exception):
    """What a request asks that cannot be done, and the HTTP status saying so."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _checked_options(options):
    """The recorder's command line for options named as record()'s keywords;
    Refused for one that is not an option or not of its kind."""
    if not isinstance(options, dict):
        raise Refused(400, "the options are a JSON object: {\"analog\": [0], \"rate\": 100, ...}")
    for name, value in options.items():
        if name not in OPTIONS:
            raise Refused(400, f"no option {name!r}: the options are {', '.join(OPTIONS)}")
        if name in _FLAGS:
            if not isinstance(value, bool):
                raise Refused(400, f"{name} is true or false, not {value!r}")
        elif not (value is None or isinstance(value, (str, int, float)) or
                  (name in ("analog", "digital") and isinstance(value, list))):
            raise Refused(400, f"{name} is a number or a string, not {value!r}")
    try:
        return record_arguments(**options)
    except (TypeError, ValueError) as error:
        raise Refused(400, f"the options are refused: {error}") from None


def recorder_message(stderr):
    """What the recorder said, without its pointer to --help, which the page
    does not have."""
    return _HELP_LINE.sub("", report_in(stderr)).strip()


def unit_of(column):
    """The unit of a recorder's column, as the page labels it."""
    if column == "time_s":
        return "s"
    if re.fullmatch(r"ea\d+_V|sa_V", column):
        return "V"
    if re.fullmatch(r"ea\d+", column):
        return "count"
    return ""


class Run:
    """One recording: the recorder's process while it runs, its standard
    output as it came (header, then a line per row) and standard error."""

    def __init__(self, number, options, process, table):
        self.id = number
        self.name = f"run {number}"
        self.options = options
        self.process = process
        self.table = table
        self.csv = bytearray()
        self.header = []
        self.lines = []
        self.received = []  # the wall-clock time each row came in
        self.errors = bytearray()
        self.waiting = None  # {"condition", "values"} while the trigger waits
        self.state = "recording"
        self.status = None
        self.calculated = []  # {"name", "unit", "formula"}
        self._news = asyncio.Event()
        self._parsed = (None, None)

    @classmethod
    async def start(cls, number, options):
        """A recording started with these options, once the recorder has
        written its header; Refused with its message when it refuses them
        or fails before."""
        table = None
        options = dict(options) if isinstance(options, dict) else options
        if isinstance(options, dict) and options.get("drive_table") is not None:
            # The table's text, never a path: the server reads no file a request names.
            if not isinstance(options["drive_table"], str):
                raise Refused(400, "drive_table is the table's text, \"time_s,volts\\n0,1\\n...\"")
            table = tempfile.NamedTemporaryFile("w", prefix="esao3-live-", suffix=".csv", delete=False)
            with table:
                table.write(options["drive_table"])
            options["drive_table"] = table.name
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
        run = cls(number, options, process, table.name if table else None)
        errors = asyncio.create_task(run._read_errors())
        header = await process.stdout.readline()
        if not header:
            await errors
            await run._finish()
            message = recorder_message(decode_report(bytes(run.errors)))
            raise Refused(400 if run.status == 2 else 500, message or f"esao3-record ended with status {run.status}")
        run.csv += header
        run.header = header.decode("ascii").rstrip("\n").split(",")
        run._reader = asyncio.create_task(run._read_rows(errors))
        return run

    async def _read_errors(self):
        while line := await self.process.stderr.readline():
            if waiting := _WAITING_LINE.fullmatch(line):
                self.waiting = _waiting_state(waiting)
            else:
                self.errors += line
            self._tell()

    async def _read_rows(self, errors):
        while line := await self.process.stdout.readline():
            self.csv += line
            self.lines.append(line.decode("ascii").rstrip("\n"))
            self.received.append(time.time())
            self._tell()
        await errors
        await self._finish()

    async def _finish(self):
        self.status = await self.process.wait()
        self.state = "finished" if self.status == 0 else "failed"
        if self.table is not None:
            os.unlink(self.table)
            self.table = None
        self._tell()

    def _tell(self):
        self._news.set()
        self._news = asyncio.Event()

    async def news(self):
        """Waits for a row, a line of standard error or the end."""
        await self._news.wait()

    def stop(self):
        """Ends the recording as Ctrl+C does: the recorder keeps every row."""
        if self.state == "recording":
            self.process.send_signal(signal.SIGINT)
            self.state = "stopping"

    @property
    def waiting_state(self):
        """What the trigger waits for and the input's latest value, until the first row."""
        return self.waiting if self.state == "recording" and not self.lines else None

    @property
    def report(self):
        return decode_report(bytes(self.errors))

    def recording(self):
        """The rows so far as a structured array, with the calculated columns."""
        count, parsed = self._parsed
        if count != len(self.lines):
            parsed = parse_csv(self.csv.decode("ascii"))
            self._parsed = (len(self.lines), parsed)
        for column in self.calculated:
            parsed = derive(parsed, column["name"], column["formula"])
        return parsed

    def columns(self):
        return ([{"name": name, "unit": unit_of(name)} for name in self.header] +
                [{"name": c["name"], "unit": c["unit"], "formula": c["formula"]} for c in self.calculated])

    def add_column(self, name, unit, formula):
        """Adds a calculated column; ValueError (a FormulaError with the
        place where it fails) when it cannot be, and nothing changes."""
        if not isinstance(unit, str) or len(unit) > _UNIT_LENGTH or \
                not all(c.isalpha() or c in "0123456789" or c in _UNIT_SIGNS for c in unit):
            raise ValueError(f"a unit is at most {_UNIT_LENGTH} letters, digits and {' '.join(_UNIT_SIGNS[1:])} "
                             f"or spaces, not {unit!r}")
        if not isinstance(formula, str):
            raise ValueError(f"the formula is a text, not {formula!r}")
        derive(self.recording(), name, formula)
        self.calculated.append({"name": name, "unit": unit, "formula": formula})

    def rename(self, name):
        if not isinstance(name, str) or not name.strip() or len(name) > _NAME_LENGTH or not name.isprintable():
            raise ValueError(f"a run's name is a line of text of 1 to {_NAME_LENGTH} characters, not {name!r}")
        self.name = name

    def summary(self):
        return {"id": self.id, "name": self.name, "state": self.state, "rows": len(self.lines),
                "columns": self.columns(), "status": self.status, "report": self.report,
                "waiting": self.waiting_state,
                "options": {key: value for key, value in self.options.items() if key != "drive_table"}}


def _waiting_state(line):
    values = {}
    for pair in line.group(2).decode("ascii").split(", "):
        name, _, value = pair.partition(" ")
        values[name] = float(value)
    return {"condition": line.group(1).decode("ascii"), "values": values}


def json_values(column):
    """A column as JSON values: numbers (null where there is none), or texts."""
    if column.dtype.kind in "iub":
        return column.tolist()
    if column.dtype.kind == "f":
        return [value if math.isfinite(value) else None for value in column.tolist()]
    return [str(value) for value in column]


def spreadsheet_csv(csv):
    """The recorder's CSV in the spreadsheet form: ";" between fields and a
    decimal comma in the numbers."""
    def field(text):
        return text.replace(".", ",") if re.fullmatch(r"-?[0-9]+\.[0-9]+", text) else text
    lines = csv.decode("ascii").splitlines()
    return "".join(";".join(field(f) for f in line.split(",")) + "\n" for line in lines).encode("ascii")


def finite(value):
    return value if isinstance(value, (int, float)) and math.isfinite(value) else None
