"""The failure of a program of the driver, as a Python exception."""

import re

from .messages import _

# The messages of the EInOutError report that name no number, and the system
# error number each stands for.
_MESSAGE_CODES = {
    "Fichier introuvable": 2,
    "Accès au fichier refusé": 5,
    "Lecture au-delà de la fin de fichier": 100,
    "Disque plein": 101,
}
_NUMBERED_MESSAGE = re.compile(r"Erreur E/S (\d+)")
_REPORT_START = re.compile(r"^Exception (\w+) dans le module ", re.MULTILINE)


class CardError(Exception):
    """A run of brenval or esao3-record failed.

    report: the two-line French report the program wrote, whole.
    kind: the report's exception name ("EInOutError", "EConvertError", ...).
    code: the system error number of an EInOutError (13 for "Erreur E/S 13",
          2 for "Fichier introuvable", ...), None for the other kinds.
    status: the program's exit status.
    """

    def __init__(self, report, status):
        self.report = report
        self.status = status
        start = _REPORT_START.search(report)
        self.kind = start.group(1) if start else None
        self.code = _code_of(report) if self.kind == "EInOutError" else None
        super().__init__(report.strip() or _("exit status {status}").format(status=status))


def _code_of(report):
    message = report.strip().splitlines()[-1].rstrip(".")
    numbered = _NUMBERED_MESSAGE.fullmatch(message)
    if numbered:
        return int(numbered.group(1))
    return _MESSAGE_CODES.get(message)


def report_in(stderr):
    """The two-line failure report within a program's standard error, which
    may hold esao3-record's other lines around it."""
    start = _REPORT_START.search(stderr)
    if start is None:
        return stderr
    return "".join(stderr[start.start():].splitlines(keepends=True)[:2])
