import math
import xml.etree.ElementTree as ElementTree

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.collections import BrokenBarHCollection
from matplotlib.figure import Figure
from matplotlib.text import Annotation, Text

import esao3
from esao3.plotting import interval_text
from recordings import (CHARACTERISTIC, CHARGE, DRIVEN, EDGES, PULSES, SAMPLES, SAMPLES_IN_VOLTS,
                        THREE_GATES, TWO_GATES, WALL_CLOCK_EDGES)


@pytest.fixture(autouse=True)
def english_and_no_figure_left(monkeypatch):
    for variable in ("LC_ALL", "LC_MESSAGES"):
        monkeypatch.delenv(variable, raising=False)
    monkeypatch.setenv("LANG", "C.UTF-8")
    yield
    plt.close("all")


def texts_of(axes):
    return [text.get_text() for text in axes.texts if text.get_text()]


def legend_of(axes):
    return [text.get_text() for text in axes.get_legend().get_texts()]


def test_analog_channels_are_lines_and_digital_ones_steps_below():
    analog, digital = esao3.plot(esao3.parse_csv(SAMPLES)).figure.axes
    assert legend_of(analog) == ["ea0", "ea3"]
    assert legend_of(digital) == ["eb1"]
    assert analog.get_ylabel() == "count"
    assert digital.get_ylabel() == "digital input"
    assert [line.get_drawstyle() for line in digital.get_lines()] == ["steps-post"]
    assert list(analog.get_lines()[0].get_xdata()) == [0.0, 0.010012, 0.020001]
    colours = [line.get_color() for axes in (analog, digital) for line in axes.get_lines()]
    assert len(set(colours)) == 3


def test_the_driven_outputs_are_drawn_with_the_inputs():
    analog, digital = esao3.plot(esao3.parse_csv(DRIVEN)).figure.axes
    assert legend_of(analog) == ["sa", "ea1"]
    assert analog.get_ylabel() == "voltage (V)"
    assert legend_of(digital) == ["sb2"]
    assert digital.get_ylabel() == "digital output"
    assert [line.get_drawstyle() for line in digital.get_lines()] == ["steps-post"]


def test_volts_are_drawn_in_volts():
    axes = esao3.plot(esao3.parse_csv(SAMPLES_IN_VOLTS))
    assert legend_of(axes) == ["ea2"]
    assert axes.get_ylabel() == "voltage (V)"
    assert list(axes.get_lines()[0].get_ydata()) == [0.512, 1.023]


# The labels follow the locale's language as the C library picks it: LC_ALL,
# then LC_MESSAGES, then LANG, the first one set and not empty.
@pytest.mark.parametrize("environment, words", [
    ({"LANG": "fr_FR.UTF-8"}, ("temps (s)", "tension (V)", "entrée numérique", "faisceau coupé")),
    ({"LANG": "fr_BE@euro"}, ("temps (s)", "tension (V)", "entrée numérique", "faisceau coupé")),
    ({"LC_ALL": "fr_CA.UTF-8", "LANG": "en_GB.UTF-8"},
     ("temps (s)", "tension (V)", "entrée numérique", "faisceau coupé")),
    ({"LC_MESSAGES": "fr_FR.UTF-8", "LANG": "de_DE.UTF-8"},
     ("temps (s)", "tension (V)", "entrée numérique", "faisceau coupé")),
    ({"LC_ALL": "", "LANG": "fr_FR.UTF-8"},
     ("temps (s)", "tension (V)", "entrée numérique", "faisceau coupé")),
    ({"LC_ALL": "C.UTF-8", "LANG": "fr_FR.UTF-8"},
     ("time (s)", "voltage (V)", "digital input", "blocked")),
    ({"LC_MESSAGES": "en_US.UTF-8", "LANG": "fr_FR.UTF-8"},
     ("time (s)", "voltage (V)", "digital input", "blocked")),
    ({"LANG": "de_DE.UTF-8"}, ("time (s)", "voltage (V)", "digital input", "blocked")),
    ({"LANG": "french"}, ("time (s)", "voltage (V)", "digital input", "blocked")),
    ({}, ("time (s)", "voltage (V)", "digital input", "blocked")),
], ids=["LANG fr", "LANG fr modifier", "LC_ALL fr", "LC_MESSAGES fr", "empty LC_ALL", "LC_ALL C",
        "LC_MESSAGES en", "LANG de", "no language code", "none"])
def test_the_labels_are_in_the_locale_s_language(monkeypatch, environment, words):
    monkeypatch.delenv("LANG")
    for variable, value in environment.items():
        monkeypatch.setenv(variable, value)
    samples = esao3.plot(esao3.parse_csv(SAMPLES_IN_VOLTS))
    edges = esao3.plot(esao3.parse_csv(EDGES))
    assert (samples.get_xlabel(), samples.get_ylabel(), edges.get_ylabel(),
            legend_of(edges)[-2]) == words


# The inputs in the order the cart meets them. The times from each blocking
# to the next of one input, or from each gate to the next that the cart
# passes (leading edge to leading edge), then each whole blocking's length: through two gates 175.5 ms, not the 166.0 ms from
# the first gate's end to the second's start.
@pytest.mark.parametrize("csv, inputs, intervals, time_label", [
    (EDGES, ["eb3", "eb4"], ["12.345 ms", "250.000 ms"], "time (s)"),
    (WALL_CLOCK_EDGES, ["eb10"], ["876.545 ms"], "time (s) since 2026-12-22T08:55:01.123456 UTC"),
    (TWO_GATES, ["eb3", "eb4"], ["175.500 ms", "9.500 ms", "10.000 ms"], "time (s)"),
    (PULSES, ["eb2"], ["20.000 ms", "20.000 ms", "5.000 ms", "5.000 ms", "5.000 ms"], "time (s)"),
    (THREE_GATES, ["eb3", "eb5", "eb4"],
     ["200.000 ms", "250.000 ms", "10.000 ms", "4.000 ms", "274.000 ms"], "time (s)"),
], ids=["seconds", "wall clock", "two gates", "pulses", "three gates"])
def test_edges_are_marks_with_the_intervals_written_between(csv, inputs, intervals, time_label):
    axes = esao3.plot(esao3.parse_csv(csv))
    assert legend_of(axes) == inputs + ["blocked", "unblocked"]
    assert [line.get_linestyle() for line in axes.get_lines() if line.get_label() in inputs] \
        == ["None"] * len(inputs)
    assert texts_of(axes) == intervals
    assert axes.get_xlabel() == time_label


def spans_of(axes):
    """Each row's shaded spans, (start, length), by the row's tick label."""
    rows = [label.get_text() for label in axes.get_yticklabels()]
    spans = {}
    for collection in axes.collections:
        assert isinstance(collection, BrokenBarHCollection)
        extents = [path.get_extents() for path in collection.get_paths()]
        row = rows[round(extents[0].y0 + extents[0].height / 2)] if extents else None
        spans[row] = [pytest.approx((extent.x0, extent.width)) for extent in extents]
    return spans


def arrows_of(axes):
    return [(annotation.xyann[0], annotation.xy[0])
            for annotation in axes.texts if isinstance(annotation, Annotation)]


@pytest.mark.parametrize("csv, passages", [
    (PULSES, [("pulse", {"input": "eb2"})]),
    (TWO_GATES, [("two_gates", {"first": "eb3", "second": "eb4"})]),
    (THREE_GATES, [("two_gates", {"first": "eb3", "second": "eb5"}),
                   ("two_gates", {"first": "eb5", "second": "eb4"})]),
], ids=["pulses", "two gates", "three gates"])
def test_the_spans_and_intervals_drawn_are_those_of_gates(csv, passages):
    events = esao3.parse_csv(csv)
    axes = esao3.plot(events)
    end = events["time_s"][-1]
    inputs = [label.get_text() for label in axes.get_yticklabels()]
    blocked = {name: esao3.gates(events, "gate", input=name) for name in inputs}
    spans = spans_of(axes)
    for name in inputs:
        whole = list(zip(blocked[name]["blocked_at_s"], blocked[name]["blocked_s"]))
        still = [(start, end - start) for start in events["time_s"][(events["input"] == name)
                                                                    & (events["state"] == 1)]
                 if not any(math.isclose(start, whole_start) for whole_start, _ in whole)]
        assert spans[name] == whole + still
    tables = [esao3.gates(events, mode, **inputs) for mode, inputs in passages]
    starts = np.concatenate([table[table.dtype.names[0]] for table in tables])
    lengths = np.concatenate([table["period_s" if "period_s" in table.dtype.names else "interval_s"]
                              for table in tables])
    assert arrows_of(axes) == pytest.approx(list(zip(starts, starts + lengths)))
    assert texts_of(axes)[:len(lengths)] == [interval_text(length) for length in lengths]
    assert texts_of(axes)[len(lengths):] == [interval_text(length) for name in inputs
                                             for length in blocked[name]["blocked_s"]]


@pytest.mark.parametrize("seconds, text", [
    (0.000250, "250 µs"),
    (0.012345, "12.345 ms"),
    (2.5, "2.500000 s"),
])
def test_interval_text_takes_the_unit_that_fits(seconds, text):
    assert interval_text(seconds) == text


def characteristic():
    recording = esao3.parse_csv(CHARACTERISTIC)
    recording = esao3.derive(recording, "I_A", "ea2_V / 10")
    return esao3.derive(recording, "U_V", "ea1_V")


def test_a_characteristic_is_one_column_against_another():
    axes = esao3.plot(characteristic(), x="I_A", y=["U_V"])
    (line,) = axes.get_lines()
    assert list(line.get_xdata()) == pytest.approx([0, 0.01, 0.02, 0.03])
    assert list(line.get_ydata()) == [0, 1, 2, 3]
    assert (axes.get_xlabel(), axes.get_ylabel()) == ("I (A)", "U (V)")


def test_against_a_column_every_other_channel_is_drawn_in_one_axes():
    axes = esao3.plot(esao3.parse_csv(SAMPLES), x="ea0")
    assert axes.figure.axes == [axes]
    assert legend_of(axes) == ["ea3", "eb1"]
    assert [list(line.get_xdata()) for line in axes.get_lines()] == [[512, 600, 5]] * 2
    assert axes.get_xlabel() == "count"


def test_runs_are_overlaid_each_named_in_the_legend():
    later = esao3.parse_csv(CHARGE)
    later["ea0_V"] /= 2
    runs = {"charge1.csv": esao3.parse_csv(CHARGE), "charge2.csv": later}
    axes = esao3.plot(runs)
    assert legend_of(axes) == ["charge1.csv", "charge2.csv"]
    for line, recording in zip(axes.get_lines(), runs.values()):
        assert list(line.get_xdata()) == list(recording["time_s"])
        assert list(line.get_ydata()) == list(recording["ea0_V"])
    assert len({line.get_color() for line in axes.get_lines()}) == 2


def test_runs_of_several_channels_name_both_run_and_channel():
    runs = {"a.csv": esao3.parse_csv(SAMPLES), "b.csv": esao3.parse_csv(SAMPLES)}
    analog, digital = esao3.plot(runs).figure.axes
    assert legend_of(analog) == ["a.csv: ea0", "a.csv: ea3", "b.csv: ea0", "b.csv: ea3"]
    assert legend_of(digital) == ["a.csv", "b.csv"]


def drawn(axes):
    axes.figure.canvas.draw()
    return axes


PICTURES = {
    "charge": lambda: esao3.plot(esao3.parse_csv(CHARGE)),
    "samples": lambda: esao3.plot(esao3.parse_csv(SAMPLES)),
    "overlaid": lambda: esao3.plot({"one.csv": esao3.parse_csv(CHARGE),
                                    "two.csv": esao3.parse_csv(CHARGE)}),
    "characteristic": lambda: esao3.plot(characteristic(), x="I_A", y=["U_V"]),
    "two gates": lambda: esao3.plot(esao3.parse_csv(TWO_GATES)),
    "three gates": lambda: esao3.plot(esao3.parse_csv(THREE_GATES), title="Trois portes"),
    "axes given": lambda: esao3.plot(esao3.parse_csv(CHARGE), ax=plt.subplots()[1]),
}


@pytest.mark.parametrize("picture", PICTURES.values(), ids=PICTURES.keys())
def test_the_legend_covers_no_point_and_no_span(picture):
    figure = drawn(picture()).figure
    for axes in figure.axes:
        legend = axes.get_legend().get_window_extent()
        for line in axes.get_lines():
            for point in line.get_transform().transform(line.get_xydata()):
                assert not legend.contains(*point), f"{line.get_label()} at {point}"
        for collection in axes.collections:
            for path in collection.get_paths():
                assert not legend.overlaps(path.get_extents().transformed(axes.transData))


@pytest.mark.parametrize("picture", PICTURES.values(), ids=PICTURES.keys())
def test_text_is_14_points_or_more_and_lines_thick(picture):
    figure = drawn(picture()).figure
    texts = [text for text in figure.findobj(Text)
             if text.get_text() and text.get_visible()]
    assert texts
    small = [(text.get_text(), text.get_fontsize()) for text in texts if text.get_fontsize() < 14]
    assert small == []
    legend_lines = {id(line) for axes in figure.axes for line in axes.get_legend().get_lines()}
    data_lines = [line for axes in figure.axes for line in axes.get_lines()
                  if not line.get_label().startswith("_") and id(line) not in legend_lines]
    assert data_lines
    assert all(line.get_linewidth() >= 3 or line.get_markeredgewidth() >= 3 for line in data_lines)


def test_the_options_set_the_title_labels_bounds_and_scales():
    axes = esao3.plot(esao3.parse_csv(CHARGE), title="Charge", xlabel="t (s)", ylabel="u (V)",
                      xlim=(0, 2), ylim=(0.1, 20), xscale="linear", yscale="log")
    assert (axes.get_title(), axes.get_xlabel(), axes.get_ylabel()) == ("Charge", "t (s)", "u (V)")
    assert (axes.get_xlim(), axes.get_ylim()) == ((0, 2), (0.1, 20))
    assert (axes.get_xscale(), axes.get_yscale()) == ("linear", "log")


def test_of_two_axes_the_y_options_go_to_the_top_one_and_the_x_ones_to_the_bottom():
    top = esao3.plot(esao3.parse_csv(SAMPLES), title="T", ylabel="N", ylim=(0, 2000), xlabel="t",
                     xlim=(0, 0.05))
    bottom = top.figure.axes[1]
    assert (top.get_title(), top.get_ylabel(), top.get_ylim()) == ("T", "N", (0, 2000))
    assert (bottom.get_xlabel(), bottom.get_xlim()) == ("t", (0, 0.05))


def test_the_plot_goes_into_the_axes_given_and_plt_title_keeps_it():
    figure, axes = plt.subplots()
    assert esao3.plot(esao3.parse_csv(CHARGE), ax=axes) is axes
    plt.title("Charge d'un condensateur")
    assert plt.gcf() is figure and figure.axes == [axes]
    assert axes.get_title() == "Charge d'un condensateur"
    assert [line.get_label() for line in axes.get_lines()] == ["ea0"]
    assert len(axes.get_lines()[0].get_xdata()) == 31


def test_without_axes_the_plot_is_pyplot_s_current_figure_which_plt_title_keeps():
    axes = esao3.plot(esao3.parse_csv(SAMPLES))
    plt.title("Acquisition")
    assert plt.gcf() is axes.figure and plt.gca() is axes
    assert axes.get_title() == "Acquisition"
    assert [len(panel.get_lines()) for panel in axes.figure.axes] == [2, 1]


@pytest.mark.parametrize("call, message", [
    (lambda: esao3.plot(esao3.parse_csv(SAMPLES), ax=Figure().subplots()),
     "drawn in two axes"),
    (lambda: esao3.plot(esao3.parse_csv(SAMPLES), x="ea9"), "no column 'ea9': the columns are time_s, ea0"),
    (lambda: esao3.plot({"b.csv": esao3.parse_csv(SAMPLES_IN_VOLTS)}, y=["ea0"]), "b.csv: no column 'ea0'"),
    (lambda: esao3.plot({"a.csv": esao3.parse_csv(EDGES), "b.csv": esao3.parse_csv(EDGES)}),
     "drawn alone"),
    (lambda: esao3.plot(esao3.parse_csv(EDGES), x="state"), "drawn alone"),
    (lambda: esao3.plot({}), "no recording"),
    (lambda: esao3.plot(esao3.parse_csv("time_s\n0.0\n")), "no channel"),
    (lambda: esao3.plot({"a.csv": esao3.parse_csv(SAMPLES)}, y=[]), "a.csv: the recording has no channel"),
    (lambda: esao3.plot(esao3.parse_csv("time_s,input,state\n")), "no edge"),
], ids=["two panels in one axes", "column", "column of a run", "edges overlaid", "edges against",
        "no run", "no channel", "no column chosen", "no edge"])
def test_what_cannot_be_drawn_is_refused(call, message):
    figures = plt.get_fignums()
    with pytest.raises(ValueError, match=message):
        call()
    assert plt.get_fignums() == figures


def test_a_wrong_scale_leaves_no_figure_half_drawn():
    with pytest.raises(ValueError, match="cubic"):
        esao3.plot(esao3.parse_csv(CHARGE), xscale="cubic")
    assert plt.get_fignums() == []


def is_png(path):
    return path.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def is_svg(path):
    return ElementTree.parse(path).getroot().tag == "{http://www.w3.org/2000/svg}svg"


@pytest.mark.parametrize("csv", [SAMPLES, EDGES], ids=["samples", "edges"])
@pytest.mark.parametrize("name, valid", [("picture.png", is_png), ("picture.SVG", is_svg)])
def test_a_picture_is_saved_in_the_format_of_its_extension(tmp_path, csv, name, valid):
    path = tmp_path / name
    assert esao3.plot(esao3.parse_csv(csv), path) is None
    assert valid(path)
    assert plt.get_fignums() == []


def test_a_png_is_a_projector_s_picture(tmp_path):
    esao3.plot(esao3.parse_csv(CHARGE), tmp_path / "charge.png")
    header = (tmp_path / "charge.png").read_bytes()[16:24]
    assert (int.from_bytes(header[:4], "big"), int.from_bytes(header[4:], "big")) == (1920, 1080)


def test_a_picture_of_another_format_is_refused_before_drawing(tmp_path):
    path = tmp_path / "picture.jpg"
    with pytest.raises(ValueError, match=r"\.png or \.svg"):
        esao3.plot(esao3.parse_csv(SAMPLES), path)
    assert not path.exists()
