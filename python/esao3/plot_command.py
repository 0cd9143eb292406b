"""esao3-plot: draws a recording of esao3-record into a PNG or SVG file."""

import argparse
import io
import pathlib
import sys

from .plotting import plot
from .recording import parse_csv, read_recording

_USAGE_ERROR = 2


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="esao3-plot",
        description="Draws a recording of esao3-record (a CSV file, or - for standard input) "
                    "into a PNG or SVG picture.")
    parser.add_argument("recording", help="the CSV file, \",\" or \";\" separated")
    parser.add_argument("-o", "--output", required=True, metavar="FILE",
                        help="the picture: FILE.png or FILE.svg")
    arguments = parser.parse_args(argv)
    if pathlib.Path(arguments.output).suffix.lower() not in (".png", ".svg"):
        parser.error(f"{arguments.output}: the picture must be a .png or .svg file")
    try:
        if arguments.recording == "-":
            recording = parse_csv(io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8").read())
        else:
            recording = read_recording(arguments.recording)
    except (OSError, ValueError) as error:
        message = error.strerror if isinstance(error, OSError) and error.strerror else error
        print(f"esao3-plot: {arguments.recording}: {message}", file=sys.stderr)
        return _USAGE_ERROR
    try:
        plot(recording, arguments.output)
    except ValueError as error:
        print(f"esao3-plot: {arguments.recording}: {error}", file=sys.stderr)
        return _USAGE_ERROR
    except OSError as error:
        print(f"esao3-plot: {arguments.output}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0
