import pathlib
import subprocess
import sys

import pytest

from esao3.plot_command import main
from recordings import EDGES, SAMPLES

PLOT_COMMAND = pathlib.Path(__file__).parent.parent / "esao3-plot"


def run(*arguments, stdin=None):
    return subprocess.run([sys.executable, str(PLOT_COMMAND), *map(str, arguments)],
                          input=stdin, capture_output=True, text=True, check=False)


def test_the_command_draws_a_recording_file_and_exits_0(tmp_path):
    (tmp_path / "recording.csv").write_text(SAMPLES)
    finished = run(tmp_path / "recording.csv", "-o", tmp_path / "samples.png")
    assert (finished.returncode, finished.stderr) == (0, "")
    assert (tmp_path / "samples.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_the_command_exits_2_on_a_wrong_option(tmp_path):
    (tmp_path / "recording.csv").write_text(SAMPLES)
    finished = run(tmp_path / "recording.csv", "-o", tmp_path / "out.png", "--colour")
    assert finished.returncode == 2
    assert "unrecognized arguments: --colour" in finished.stderr
    assert not (tmp_path / "out.png").exists()


@pytest.mark.parametrize("csv, name", [
    (SAMPLES.replace(",", ";"), "spreadsheet.svg"),
    (EDGES, "edges.svg"),
], ids=["spreadsheet", "edges"])
def test_each_form_of_recording_is_drawn(tmp_path, csv, name):
    (tmp_path / "recording.csv").write_text(csv)
    assert main([str(tmp_path / "recording.csv"), "-o", str(tmp_path / name)]) == 0
    assert (tmp_path / name).read_bytes().startswith(b"<?xml")


def test_a_recording_is_read_from_standard_input_as_dash(tmp_path, monkeypatch):
    (tmp_path / "piped.csv").write_text(EDGES)
    with open(tmp_path / "piped.csv") as piped:
        monkeypatch.setattr(sys, "stdin", piped)
        assert main(["-", "-o", str(tmp_path / "piped.png")]) == 0
    assert (tmp_path / "piped.png").exists()


@pytest.mark.parametrize("arguments, message", [
    ([], "required"),
    (["{dir}/recording.csv"], "required: -o"),
    (["{dir}/recording.csv", "-o", "{dir}/out.jpg"], "must be a .png or .svg file"),
    (["{dir}/missing.csv", "-o", "{dir}/out.png"], "missing.csv: No such file or directory"),
    (["{dir}/malformed.csv", "-o", "{dir}/out.png"], "malformed.csv: line 2 has 1 fields, the header 2"),
    (["{dir}/no_channel.csv", "-o", "{dir}/out.png"], "no_channel.csv: the recording has no channel"),
])
def test_a_wrong_command_line_or_recording_exits_2_with_a_message(tmp_path, capsys, arguments, message):
    (tmp_path / "recording.csv").write_text(SAMPLES)
    (tmp_path / "malformed.csv").write_text("time_s,ea0\n0.0\n")
    (tmp_path / "no_channel.csv").write_text("time_s\n0.0\n")
    try:
        status = main([argument.format(dir=tmp_path) for argument in arguments])
    except SystemExit as exit_:
        status = exit_.code
    assert status == 2
    assert message in capsys.readouterr().err
    assert not list(tmp_path.glob("out.*"))
