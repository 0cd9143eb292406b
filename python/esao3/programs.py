"""Running the installed programs of the driver."""

import decimal
import grp
import os
import pwd
import stat
import subprocess

from . import messages
from .errors import CardError, report_in
from .messages import _


def environment():
    """The children's environment: C.UTF-8 gives numbers with a decimal
    point and the reports in UTF-8, whatever the notebook's locale; LANGUAGE
    their messages in the language of the page's request or the notebook's."""
    env = dict(os.environ)
    env.pop("LANGUAGE", None)
    env["LC_ALL"] = "C.UTF-8"
    asked = messages.languages()
    if asked:
        env["LANGUAGE"] = ":".join(asked)
    return env


# A build of one's own, named in full: ESAO3_PROGRAMS=/home/me/esao3/build/bin
PROGRAMS_VARIABLE = "ESAO3_PROGRAMS"


def _owner(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def _group(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


def _other_writer(path):
    """Who but root may change path, the file that its links lead to, or a
    folder that holds it; None when no one may."""
    current = os.path.realpath(path)
    while True:
        status = os.stat(current)
        if status.st_uid != 0:
            return _("{path} belongs to {owner}, not root").format(path=current, owner=_owner(status.st_uid))
        if status.st_mode & stat.S_IWOTH:
            return _("every user may write {path}").format(path=current)
        if status.st_mode & stat.S_IWGRP:
            return _("the group {group} may write {path}").format(group=_group(status.st_gid), path=current)
        parent = os.path.dirname(current)
        if parent == current:
            return None
        current = parent


def _executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def _named_folder(program, folder):
    if not os.path.isabs(folder):
        raise ValueError(_("{variable}={folder!r} is refused: name the folder from / "
                           "(as $PWD/build/bin), not from the current folder").format(
                               variable=PROGRAMS_VARIABLE, folder=folder))
    path = os.path.join(folder, program)
    if not _executable(path):
        raise FileNotFoundError(_("{program} is not in {folder}, which {variable} names").format(
            program=program, folder=folder, variable=PROGRAMS_VARIABLE))
    return path


def find(program):
    """The program to run, by its absolute path: in the folder that
    ESAO3_PROGRAMS names, else the first along PATH, which only root may
    replace. Empty and relative entries of PATH (the current folder, where
    anyone may have put a file of that name) are never searched."""
    folder = os.environ.get(PROGRAMS_VARIABLE)
    if folder:
        return _named_folder(program, folder)
    skipped = []
    for entry in os.environ.get("PATH", os.defpath).split(os.pathsep):
        if not os.path.isabs(entry):
            skipped.append(entry)
            continue
        path = os.path.join(entry, program)
        if not _executable(path):
            continue
        writer = _other_writer(path)
        if writer is not None:
            raise PermissionError(
                _("{path} is refused: {writer}, so another program could be put in its place. "
                  "Install the esao3 package, or name a build's folder in {variable}").format(
                      path=path, writer=writer, variable=PROGRAMS_VARIABLE))
        return os.path.realpath(path)
    if skipped:
        raise FileNotFoundError(
            _("{program} is not found along PATH (its entries {entries} are not searched); "
              "is the esao3 package installed?").format(program=program, entries=", ".join(map(repr, skipped))))
    raise FileNotFoundError(_("{program} is not found along PATH; is the esao3 package installed?").format(
        program=program))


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
