import xml.etree.ElementTree as ElementTree

import pytest

import esao3
from recordings import EDGES, PULSES, SAMPLES, SAMPLES_IN_VOLTS, TWO_GATES, WALL_CLOCK_EDGES


def texts_of(axes):
    return [text.get_text() for text in axes.texts]


def legend_of(axes):
    return [text.get_text() for text in axes.get_legend().get_texts()]


def test_analog_channels_are_lines_and_digital_ones_steps_below():
    analog, digital = esao3.plot(esao3.parse_csv(SAMPLES)).axes
    assert legend_of(analog) == ["ea0", "ea3"]
    assert legend_of(digital) == ["eb1"]
    assert analog.get_ylabel() == "count"
    assert [line.get_drawstyle() for line in digital.get_lines()] == ["steps-post"]
    assert list(analog.get_lines()[0].get_xdata()) == [0.0, 0.010012, 0.020001]
    colours = [line.get_color() for axes in (analog, digital) for line in axes.get_lines()]
    assert len(set(colours)) == 3


def test_volts_are_drawn_in_volts():
    (axes,) = esao3.plot(esao3.parse_csv(SAMPLES_IN_VOLTS)).axes
    assert legend_of(axes) == ["ea2"]
    assert axes.get_ylabel() == "volts (V)"
    assert list(axes.get_lines()[0].get_ydata()) == [0.512, 1.023]


# The times from each blocking to the next (leading edge to leading edge,
# whatever the inputs), then each whole blocking's length: through two gates
# 175.5 ms, not the 166.0 ms from the first gate's end to the second's start.
@pytest.mark.parametrize("csv, inputs, intervals, time_label", [
    (EDGES, ["eb3", "eb4"], ["12.345 ms", "250.000 ms"], "time (s)"),
    (WALL_CLOCK_EDGES, ["eb10"], ["876.545 ms"], "time (s) since 2026-12-22T08:55:01.123456 UTC"),
    (TWO_GATES, ["eb3", "eb4"], ["175.500 ms", "9.500 ms", "10.000 ms"], "time (s)"),
    (PULSES, ["eb2"], ["20.000 ms", "20.000 ms", "5.000 ms", "5.000 ms", "5.000 ms"], "time (s)"),
], ids=["seconds", "wall clock", "two gates", "pulses"])
def test_edges_are_marks_with_the_intervals_written_between(csv, inputs, intervals, time_label):
    (axes,) = esao3.plot(esao3.parse_csv(csv)).axes
    assert legend_of(axes) == inputs
    assert [line.get_linestyle() for line in axes.get_lines()] == ["None"] * len(inputs)
    assert texts_of(axes) == intervals
    assert axes.get_xlabel() == time_label


@pytest.mark.parametrize("seconds, text", [
    (0.000250, "250 µs"),
    (0.012345, "12.345 ms"),
    (2.5, "2.500000 s"),
])
def test_interval_text_takes_the_unit_that_fits(seconds, text):
    assert esao3.plotting.interval_text(seconds) == text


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


def test_a_notebook_shows_the_figure_as_png():
    figure = esao3.plot(esao3.parse_csv(EDGES))
    assert figure._repr_png_().startswith(b"\x89PNG\r\n\x1a\n")


def test_a_picture_of_another_format_is_refused_before_drawing(tmp_path):
    path = tmp_path / "picture.jpg"
    with pytest.raises(ValueError, match=r"\.png or \.svg"):
        esao3.plot(esao3.parse_csv(SAMPLES), path)
    assert not path.exists()
