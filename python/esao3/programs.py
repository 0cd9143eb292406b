"""Running the installed programs of the driver."""

import decimal
import os
import shutil
import subprocess

from .errors import CardError, report_in


def environment():
    """The children's environment: C.UTF-8 gives numbers with a decimal
    point and the reports in UTF-8, whatever the notebook's locale."""
    env = dict(os.environ)
    env.pop("LANGUAGE", None)
    env["LC_ALL"] = "C.UTF-8"
    return env


def find(program):
    path = shutil.which(program)
    if path is None:
        raise FileNotFoundError(f"{program} is not found along PATH; is the esao3 package installed?")
    return path


def decimal_number(value):
    """A float written positionally, as the programs read numbers ("0.00001",
    not "1e-05"); repr's digits give the float back exactly."""
    return format(decimal.Decimal(repr(float(value))), "f")


def decode_report(stderr):
    try:
        return stderr.decode("utf-8")
    except UnicodeDecodeError:
        return stderr.decode("latin-1")


def run_brenval(*arguments):
    """Runs brenval with these arguments and returns its result line as bytes,
    without the newline; raises CardError when the run fails."""
    completed = subprocess.run([find("brenval"), *arguments], env=environment(),
                               stdin=subprocess.DEVNULL, capture_output=True, check=False)
    if completed.returncode != 0:
        raise CardError(report_in(decode_report(completed.stderr)), completed.returncode)
    return completed.stdout.rstrip(b"\n")
