"""Pictures of recordings with matplotlib, made to be read on a projector."""

import math
import pathlib
import re

import matplotlib
import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.patches import Patch

from .gates import blockings, gates
from .messages import _, pgettext
from .recording import seconds

_FORMATS = {".png": "png", ".svg": "svg"}

def _words():
    """The words of the axes and legends, in the language of the messages."""
    return {"time": pgettext("plot", "time (s)"), "time_since": pgettext("plot", "time (s) since {time} UTC"),
            "voltage": pgettext("plot", "voltage (V)"), "count": pgettext("plot", "count"),
            "digital": pgettext("plot", "digital input"), "digital_output": pgettext("plot", "digital output"),
            "blocked": pgettext("plot", "blocked"), "unblocked": pgettext("plot", "unblocked")}

# Read from the back of a classroom: large text, thick lines, and colours
# that stay apart on a washed-out projector (Okabe and Ito's, without yellow).
_TEXT_POINTS = 16
_SMALL_TEXT_POINTS = 14
_LINE_WIDTH = 3
_COLOURS = ["#0072B2", "#D55E00", "#009E73", "#CC79A7", "#000000", "#E69F00", "#56B4E9"]
_STYLE = {
    "font.size": _TEXT_POINTS,
    "legend.fontsize": _TEXT_POINTS,
    "axes.linewidth": 1.5,
    "axes.edgecolor": "black",
    "axes.labelcolor": "black",
    "text.color": "black",
    "axes.prop_cycle": matplotlib.cycler(color=_COLOURS),
    "lines.linewidth": _LINE_WIDTH,
    "grid.color": "0.6",
    "grid.linewidth": 1,
    "figure.facecolor": "white",
    "axes.facecolor": "white",
}
# 1920 × 1080 pixels: a projector's picture.
_FIGURE_INCHES = (12.8, 7.2)
_DOTS_PER_INCH = 150


def interval_text(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.0f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.3f} ms"
    return f"{seconds:.6f} s"


def _colour(number):
    return _COLOURS[number % len(_COLOURS)]


def _time_label(runs, words):
    (first, *others) = runs.values()
    if others or "time_s" in first.dtype.names or len(first) == 0:
        return words["time"]
    return words["time_since"].format(time=first["time_utc"][0])


def _is_digital(name):
    """A digital input (ebN) or a driven digital output (sbN): 0 or 1."""
    return name.startswith("eb") or re.fullmatch(r"sb\d+", name) is not None


def _column_label(name, runs, words):
    if name in ("time_s", "time_utc"):
        return _time_label(runs, words)
    if name.startswith("eb"):
        return words["digital"]
    if re.fullmatch(r"sb\d+", name):
        return words["digital_output"]
    if name.startswith("ea") or name == "sa_V":
        return words["voltage"] if name.endswith("_V") else words["count"]
    # A calculated column named quantity_unit, as derive() makes them: "U (V)".
    quantity, _, unit = name.rpartition("_")
    return f"{quantity} ({unit})" if quantity else name


def _channel_name(name):
    return name.removesuffix("_V") if name.startswith("ea") or name == "sa_V" else name


def _columns(runs, named, x, y):
    """The panels of columns drawn against x (None: time), after checking
    that every run has them."""
    def channels(recording):
        return [name for name in recording.dtype.names
                if name not in ("time_s", "time_utc", x)]
    first = next(iter(runs.values()))
    wanted = list(y) if y is not None else channels(first)
    for run, recording in runs.items():
        where = f"{run}: " if named else ""
        for name in wanted + ([x] if x else []):
            if name not in recording.dtype.names:
                raise ValueError(where + _("no column {name!r}: the columns are {columns}").format(
                    name=name, columns=", ".join(recording.dtype.names)))
        if not wanted:
            raise ValueError(where + _("the recording has no channel to draw"))
    if x is not None or y is not None:
        return [wanted]
    analog = [name for name in wanted if not _is_digital(name)]
    digital = [name for name in wanted if _is_digital(name)]
    return [channels for channels in (analog, digital) if channels]


def _plot_samples(axes_list, runs, x, panels, words):
    colour = 0
    for axes, channels in zip(axes_list, panels):
        for run, recording in runs.items():
            xs = seconds(recording) if x is None else recording[x]
            for name in channels:
                label = _channel_name(name)
                if len(runs) > 1:
                    label = run if len(channels) == 1 else f"{run}: {label}"
                if _is_digital(name) and x is None:
                    axes.step(xs, recording[name], where="post", label=label, color=_colour(colour))
                else:
                    axes.plot(xs, recording[name], label=label, color=_colour(colour))
                colour += 1
        labels = list(dict.fromkeys(_column_label(name, runs, words) for name in channels))
        axes.set_ylabel(", ".join(labels))
        if all(_is_digital(name) for name in channels):
            axes.set_yticks([0, 1])
        axes.grid(True)
    axes_list[-1].set_xlabel(_column_label(x, runs, words) if x else _time_label(runs, words))


def _table(events, mode, **inputs):
    # A recording of one edge only (--edge rising or falling) lacks the
    # times of some modes: it is drawn without them.
    try:
        return gates(events, mode, **inputs)
    except ValueError:
        return None


def _in_passing_order(events):
    """The inputs by their first blocking, those never blocked last: the
    order in which what passes meets the gates."""
    times = seconds(events)
    blocked = events["state"] == 1
    def first_blocking(name):
        chosen = blocked & (events["input"] == name)
        return times[chosen].min(initial=math.inf), int(name.removeprefix("eb"))
    return sorted(set(events["input"]), key=first_blocking)


def _intervals(events, inputs):
    """(first input, second input, start, length) of each interval written
    above the marks, as esao3.gates has them: one input's blocking to its
    next; with several inputs, from each gate to the next that the object
    passes, leading edge to leading edge."""
    if len(inputs) == 1:
        table = _table(events, "pulse", input=inputs[0])
        if table is None:
            return []
        return [(inputs[0], inputs[0], start, period)
                for start, period in zip(table["blocked_at_s"], table["period_s"])]
    intervals = []
    for first, second in zip(inputs[:-1], inputs[1:]):
        table = _table(events, "two_gates", first=first, second=second)
        if table is not None:
            intervals += [(first, second, start, length)
                          for start, length in zip(table["first_blocked_at_s"], table["interval_s"])]
    return intervals


def _plot_edges(axes, events, words):
    times = seconds(events)
    inputs = _in_passing_order(events)
    if not inputs:
        raise ValueError(_("the recording has no edge to draw"))
    rows = {name: row for row, name in enumerate(inputs)}
    handles = []
    for name, row in rows.items():
        chosen = events["input"] == name
        # Unblocked: the thin line of the input; blocked: a shaded band over it.
        axes.axhline(row, linewidth=1.5, color=_colour(row))
        spans = [(start, (times[-1] if math.isnan(end) else end) - start)
                 for start, end in blockings(events, name)[0]]
        axes.broken_barh(spans, (row - 0.2, 0.4), facecolors=_colour(row), alpha=0.5)
        handles += axes.plot(times[chosen], np.full(np.count_nonzero(chosen), row),
                             linestyle="none", marker="|", markersize=30, markeredgewidth=_LINE_WIDTH,
                             label=name, color=_colour(row))
    handles += [Patch(facecolor="0.4", alpha=0.5, label=words["blocked"]),
                Line2D([], [], linewidth=1.5, color="0.4", label=words["unblocked"])]
    # Above a row, the times from one blocking to the next; between two
    # rows, from one gate to the next, written under the arrow, clear of
    # the lengths written under the upper row's blockings.
    for first, second, start, length in _intervals(events, inputs):
        between = first != second
        height = rows[first] + (0.45 if between else 0.35)
        axes.annotate("", xy=(start + length, height), xytext=(start, height),
                      arrowprops={"arrowstyle": "<->", "linewidth": 2, "color": "black",
                                  "shrinkA": 0, "shrinkB": 0})
        axes.text(start + length / 2, height, interval_text(length), ha="center",
                  va="top" if between else "bottom", fontsize=_SMALL_TEXT_POINTS)
    for name, row in rows.items():
        table = _table(events, "gate", input=name)
        for start, length in zip(*(() if table is None else (table["blocked_at_s"], table["blocked_s"]))):
            axes.text(start + length / 2, row - 0.25, interval_text(length), ha="center", va="top",
                      fontsize=_SMALL_TEXT_POINTS)
    axes.set_yticks(range(len(inputs)), inputs)
    axes.set_ylim(-0.8, len(inputs) - 0.2)
    axes.set_ylabel(words["digital"])
    axes.set_xlabel(_time_label({None: events}, words))
    axes.grid(True, axis="x")
    return handles


def _legend(axes, handles=None):
    # Beside the axes, never over what they show.
    axes.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.01, 1), borderaxespad=0)


def _set_text_sizes(axes):
    # Axes given were made before the style, with their own sizes.
    axes.tick_params(labelsize=_TEXT_POINTS, width=1.5, length=6)
    axes.xaxis.label.set_fontsize(_TEXT_POINTS + 2)
    axes.yaxis.label.set_fontsize(_TEXT_POINTS + 2)
    axes.title.set_fontsize(_TEXT_POINTS + 4)


def _new_axes(panels, path):
    """A figure of one axes per panel, the analog ones above; pyplot's
    current figure when it is shown, a figure of its own when saved."""
    options = {"figsize": _FIGURE_INCHES, "layout": "constrained"}
    if path is None:
        from matplotlib import pyplot
        figure = pyplot.figure(**options)
    else:
        figure = Figure(**options)
        # Agg draws without a display, and leaves pyplot's own backend alone.
        FigureCanvasAgg(figure)
    axes_list = figure.subplots(panels, 1, sharex=True, squeeze=False,
                                height_ratios=[3, 1] if panels == 2 else None)[:, 0]
    # plt.title() and the like then go to the top axes.
    figure.sca(axes_list[0])
    return list(axes_list)


def _draw(axes_list, runs, edges, x, panels, words, *, title, xlabel, ylabel, xlim, ylim,
          xscale, yscale):
    handles = None
    if edges:
        handles = _plot_edges(axes_list[0], next(iter(runs.values())), words)
    else:
        _plot_samples(axes_list, runs, x, panels, words)
    for axes in axes_list:
        _legend(axes, handles)
        _set_text_sizes(axes)
    top, bottom = axes_list[0], axes_list[-1]
    if title is not None:
        top.set_title(title)
    if xlabel is not None:
        bottom.set_xlabel(xlabel)
    if ylabel is not None:
        top.set_ylabel(ylabel)
    if xscale is not None:
        bottom.set_xscale(xscale)
    if yscale is not None:
        top.set_yscale(yscale)
    if xlim is not None:
        bottom.set_xlim(*xlim)
    if ylim is not None:
        top.set_ylim(*ylim)


def plot(recording, path=None, *, ax=None, x=None, y=None, title=None, xlabel=None, ylabel=None,
         xlim=None, ylim=None, xscale=None, yscale=None):
    """Draws a recording of record() or read_recording(), or several
    overlaid: a dict of them, each run named in the legend by its key.

    Analog channels are lines (volts or counts), digital ones steps in axes
    below, the driven outputs with them (sa_V a line, sbN steps); x="ea1_V" draws the other channels, or the columns y, against
    that column (a characteristic), y=["ea0_V"] only those. An edge-mode
    recording draws one line per input, shaded where its beam is cut, with
    the times of esao3.gates: above, from each blocking to the next of one
    input, or from each gate to the next, leading edge to leading edge;
    below, each blocking's length.

    Axis labels are in French under a French locale (LC_ALL, LC_MESSAGES,
    LANG), in English otherwise; xlabel and ylabel replace them, title adds
    one, xlim and ylim (min, max) bound the axes, xscale and yscale ("log")
    scale them: title and the y ones go to the top axes, the x ones to the
    bottom axes.

    ax: the matplotlib Axes to draw into (one, so not a recording of analog
    and digital channels without y). Else a new pyplot figure, which a
    notebook shows, with the top axes current. Returns the Axes drawn into,
    the top one of several. path: the figure is saved there instead, as PNG
    or SVG by the extension, and None is returned.
    """
    image_format = None
    if path is not None:
        image_format = _FORMATS.get(pathlib.Path(path).suffix.lower())
        if image_format is None:
            raise ValueError(_("{path}: a picture is saved as .png or .svg").format(path=path))
    named = isinstance(recording, dict)
    runs = recording if named else {None: recording}
    if not runs:
        raise ValueError(_("there is no recording to draw"))
    edges = ["input" in run.dtype.names for run in runs.values()]
    if any(edges) and (len(runs) > 1 or x is not None or y is not None):
        raise ValueError(_("an edge-mode recording is drawn alone, against time: without x= or y="))
    words = _words()
    with matplotlib.rc_context(_STYLE):
        panels = [] if edges[0] else _columns(runs, named, x, y)
        if ax is None:
            axes_list = _new_axes(max(len(panels), 1), path)
        elif len(panels) > 1:
            raise ValueError(_("analog and digital channels are drawn in two axes: "
                               "y= chooses the channels for one"))
        else:
            axes_list = [ax]
        try:
            _draw(axes_list, runs, edges[0], x, panels, words, title=title, xlabel=xlabel,
                  ylabel=ylabel, xlim=xlim, ylim=ylim, xscale=xscale, yscale=yscale)
        except BaseException:
            if ax is None and path is None:
                # No half-drawn figure left for the next plt call.
                from matplotlib import pyplot
                pyplot.close(axes_list[0].figure)
            raise
    top = axes_list[0]
    if path is None:
        return top
    top.figure.savefig(path, format=image_format, dpi=_DOTS_PER_INCH)
    return None
