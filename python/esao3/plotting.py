"""Pictures of recordings with matplotlib."""

import io
import pathlib

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from .gates import blockings, leading_edges
from .recording import seconds

_FORMATS = {".png": "png", ".svg": "svg"}


class RecordingFigure(Figure):
    """A Figure that a notebook shows as a cell's value by itself: made
    without pyplot, it would otherwise be shown only when pyplot has set up
    the notebook's backend."""

    def _repr_png_(self):
        picture = io.BytesIO()
        self.savefig(picture, format="png")
        return picture.getvalue()


def _seconds(recording):
    """The rows' times in seconds, and the x axis' label."""
    if "time_s" in recording.dtype.names or len(recording) == 0:
        return seconds(recording), "time (s)"
    return seconds(recording), f"time (s) since {recording['time_utc'][0]} UTC"


def interval_text(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.0f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.3f} ms"
    return f"{seconds:.6f} s"


def _plot_samples(figure, recording):
    times, time_label = _seconds(recording)
    names = recording.dtype.names
    analog = [name for name in names if name.startswith("ea")]
    digital = [name for name in names if name.startswith("eb")]
    panels = [channels for channels in (analog, digital) if channels]
    if not panels:
        raise ValueError("the recording has no channel to draw")
    axes_list = figure.subplots(len(panels), 1, sharex=True, squeeze=False,
                                height_ratios=[3, 1] if len(panels) == 2 else None)[:, 0]
    colour = 0
    for axes, channels in zip(axes_list, panels):
        for name in channels:
            if channels is digital:
                axes.step(times, recording[name], where="post", label=name, color=f"C{colour}")
            else:
                axes.plot(times, recording[name], label=name.removesuffix("_V"), color=f"C{colour}")
            colour += 1
        if channels is digital:
            axes.set_ylabel("state")
            axes.set_yticks([0, 1])
        else:
            axes.set_ylabel("volts (V)" if channels[0].endswith("_V") else "count")
        axes.legend(loc="upper right")
        axes.grid(True, alpha=0.3)
    axes_list[-1].set_xlabel(time_label)


def _plot_edges(figure, recording):
    times, time_label = _seconds(recording)
    axes = figure.subplots()
    inputs = sorted(set(recording["input"]), key=lambda name: int(name.removeprefix("eb")))
    rows = {name: row for row, name in enumerate(inputs)}
    for name in inputs:
        chosen = recording["input"] == name
        axes.plot(times[chosen], np.full(np.count_nonzero(chosen), rows[name]),
                  linestyle="none", marker="|", markersize=18, markeredgewidth=2,
                  label=name, color=f"C{rows[name]}")
    # Above, the time from each blocking to the next, whatever their inputs:
    # a pulse's period, or from one gate to the next leading edge to leading
    # edge, as the gates table has it. Below each whole blocking, its length.
    starts, names = leading_edges(recording)
    for earlier, later, first, second in zip(starts[:-1], starts[1:], names[:-1], names[1:]):
        # between the rows of two inputs, above the row of one
        height = (rows[first] + rows[second]) / 2 + (0.25 if first == second else 0)
        axes.text((earlier + later) / 2, height, interval_text(later - earlier),
                  ha="center", va="bottom" if first == second else "center", fontsize="small")
    for name in inputs:
        for start, end in blockings(recording, name)[0]:
            if np.isnan(end):
                continue
            axes.hlines(rows[name], start, end, linewidth=6, alpha=0.3, color=f"C{rows[name]}")
            axes.text((start + end) / 2, rows[name] - 0.3, interval_text(end - start),
                      ha="center", va="top", fontsize="small")
    axes.set_yticks(range(len(inputs)), inputs)
    axes.set_ylim(-0.75, len(inputs) - 0.25)
    axes.set_xlabel(time_label)
    axes.legend(loc="upper right")
    axes.grid(True, axis="x", alpha=0.3)


def plot(recording, path=None):
    """Draws a recording of record() or read_recording(): analog channels as
    lines (volts or counts), digital ones as steps, edge-mode rows as marks
    with the time from each blocking to the next written above them, and
    each blocking's length below it.

    path None: returns the matplotlib Figure, which a notebook shows.
    Else saves it there, as PNG or SVG by the extension, and returns None.
    """
    image_format = None
    if path is not None:
        image_format = _FORMATS.get(pathlib.Path(path).suffix.lower())
        if image_format is None:
            raise ValueError(f"{path}: a picture is saved as .png or .svg")
    figure = RecordingFigure(figsize=(10, 5), layout="constrained")
    # Agg draws without a display, and leaves pyplot's own backend alone.
    FigureCanvasAgg(figure)
    if "input" in recording.dtype.names:
        _plot_edges(figure, recording)
    else:
        _plot_samples(figure, recording)
    if path is None:
        return figure
    figure.savefig(path, format=image_format)
    return None
