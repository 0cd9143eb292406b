"""esao3-live [--port N] [--open]: serves the class's page on 127.0.0.1."""

import argparse
import asyncio
import signal
import sys
import webbrowser

from .server import LOOPBACK, serve


async def _serve_until_interrupted(port, open_browser):
    try:
        runner, port = await serve(port)
    except OSError as error:
        print(f"esao3-live: cannot listen on {LOOPBACK}:{port}: {error.strerror or error}", file=sys.stderr)
        return 1
    address = f"http://{LOOPBACK}:{port}/"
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
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="esao3-live",
        description=f"Serves the class's recording page on {LOOPBACK}, to this machine's own browser.")
    parser.add_argument("--port", type=int, default=8080,
                        help="the port to listen on (default 8080; 0: a free one, printed)")
    parser.add_argument("--open", action="store_true", help="open the page in the desktop's browser")
    arguments = parser.parse_args(argv)
    if not 0 <= arguments.port <= 65535:
        parser.error(f"--port {arguments.port}: a port is 0 to 65535")
    return asyncio.run(_serve_until_interrupted(arguments.port, arguments.open))
