"""esao3-plot: draws recordings of esao3-record into a PNG or SVG file."""

import argparse
import io
import pathlib
import sys

from .messages import _
from .plotting import plot
from .recording import parse_csv, read_recording

_USAGE_ERROR = 2


def _parser():
    parser = argparse.ArgumentParser(
        prog="esao3-plot",
        description=_("Draws recordings of esao3-record (CSV files, or - for standard input) "
                      "into a PNG or SVG picture; several are overlaid, each named by its file."))
    parser.add_argument("recordings", nargs="+", metavar="recording",
                        help=_("a CSV file, \",\" or \";\" separated"))
    parser.add_argument("-o", "--output", required=True, metavar="FILE",
                        help=_("the picture: FILE.png or FILE.svg"))
    parser.add_argument("--x", metavar="COLUMN", help=_("the column on the horizontal axis (default: time)"))
    parser.add_argument("--y", metavar="COLUMN", action="append",
                        help=_("a column to draw, once for each (default: every channel)"))
    parser.add_argument("--title", metavar="TEXT", help=_("the title above the top axes"))
    parser.add_argument("--xlabel", metavar="TEXT", help=_("the horizontal axis' label"))
    parser.add_argument("--ylabel", metavar="TEXT", help=_("the vertical axis' label"))
    for axis in ("x", "y"):
        parser.add_argument(f"--{axis}lim", nargs=2, type=float, metavar=("MIN", "MAX"),
                            help=_("the bounds of the {axis} axis").format(axis=axis))
        parser.add_argument(f"--{axis}scale", choices=("linear", "log"),
                            help=_("the scale of the {axis} axis (default: linear)").format(axis=axis))
    return parser


def _names(paths):
    """Each recording's name in the legend: its file name, or the path given
    where two files have the same name."""
    names = ["-" if path == "-" else pathlib.Path(path).name for path in paths]
    return names if len(set(names)) == len(names) else paths


def _read(path):
    if path == "-":
        return parse_csv(io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8").read())
    return read_recording(path)


def main(argv=None):
    parser = _parser()
    arguments = parser.parse_args(argv)
    if pathlib.Path(arguments.output).suffix.lower() not in (".png", ".svg"):
        parser.error(_("{path}: the picture must be a .png or .svg file").format(path=arguments.output))
    if len(set(arguments.recordings)) < len(arguments.recordings):
        parser.error(_("a recording is named twice"))
    runs = {}
    for path, name in zip(arguments.recordings, _names(arguments.recordings)):
        try:
            runs[name] = _read(path)
        except (OSError, ValueError) as error:
            message = error.strerror if isinstance(error, OSError) and error.strerror else error
            print(f"esao3-plot: {path}: {message}", file=sys.stderr)
            return _USAGE_ERROR
    options = {option: getattr(arguments, option)
               for option in ("x", "y", "title", "xlabel", "ylabel", "xlim", "ylim", "xscale", "yscale")}
    try:
        plot(runs, arguments.output, **options)
    except ValueError as error:
        print(f"esao3-plot: {error}", file=sys.stderr)
        return _USAGE_ERROR
    except OSError as error:
        print(f"esao3-plot: {arguments.output}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0
