"""esao3-live [--port N] [--open]: serves the class's page on 127.0.0.1."""

import argparse
import asyncio
import os
import pathlib
import signal
import stat
import sys
import urllib.parse
import webbrowser

from ..messages import _
from .server import LOOPBACK, serve


def address_file(port):
    """Where the address of the server on port is kept for the account's own
    scripts: the account's runtime folder, which only it may enter; None
    without one."""
    folder = os.environ.get("XDG_RUNTIME_DIR")
    return pathlib.Path(folder, f"esao3-live-{port}") if folder else None


def _write_address(path, address):
    """Writes the address to a new file that only the account may read.
    Whatever is at the path is a former server's, left by a crash, since
    this one now holds the port: a link is removed, never followed."""
    folder = os.stat(path.parent)
    if folder.st_uid != os.geteuid() or folder.st_mode & (stat.S_IRWXG | stat.S_IRWXO):
        raise PermissionError(_("{folder} is open to other accounts").format(folder=path.parent))
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(address + "\n")


def _kept_address(address):
    """The file the address was written to, or None, said on standard error."""
    port = urllib.parse.urlsplit(address).port
    path = address_file(port)
    if path is None:
        print(_("esao3-live: no XDG_RUNTIME_DIR: the address is kept in no file for scripts"), file=sys.stderr)
        return None
    try:
        _write_address(path, address)
    except OSError as error:
        print(_("esao3-live: cannot keep the address in {path}: {error}").format(path=path, error=error.strerror or error),
              file=sys.stderr)
        return None
    return path


async def _serve_until_interrupted(port, open_browser):
    try:
        runner, address = await serve(port)
    except OSError as error:
        print(_("esao3-live: cannot listen on {address}:{port}: {error}").format(
            address=LOOPBACK, port=port, error=error.strerror or error), file=sys.stderr)
        return 1
    kept = _kept_address(address)
    print(address, flush=True)
    if open_browser:
        webbrowser.open(address)
    ended = asyncio.Event()
    loop = asyncio.get_running_loop()
    # A hang-up (its terminal closed) ends it as SIGTERM does, with each
    # recording stopped; under nohup it stays ignored.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if number != signal.SIGHUP or signal.getsignal(number) != signal.SIG_IGN:
            loop.add_signal_handler(number, ended.set)
    await ended.wait()
    await runner.cleanup()
    if kept is not None:
        kept.unlink(missing_ok=True)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="esao3-live",
        description=_("Serves the class's recording page on {address}, to this machine's own browser.").format(
            address=LOOPBACK))
    parser.add_argument("--port", type=int, default=8080,
                        help=_("the port to listen on (default 8080; 0: a free one, printed)"))
    parser.add_argument("--open", action="store_true", help=_("open the page in the desktop's browser"))
    arguments = parser.parse_args(argv)
    if not 0 <= arguments.port <= 65535:
        parser.error(_("--port {port}: a port is 0 to 65535").format(port=arguments.port))
    return asyncio.run(_serve_until_interrupted(arguments.port, arguments.open))
