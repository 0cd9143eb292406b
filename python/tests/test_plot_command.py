import os
import pathlib
import subprocess
import sys

import pytest

import esao3.plot_command
from esao3.plot_command import main
from recordings import CHARGE, EDGES, SAMPLES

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
    (["{dir}/recording.csv", "-o", "{dir}/out.png", "--x", "ea9"],
     "recording.csv: no column 'ea9': the columns are time_s, ea0, ea3, eb1"),
    (["{dir}/recording.csv", "{dir}/charge.csv", "-o", "{dir}/out.png", "--y", "ea3"],
     "charge.csv: no column 'ea3'"),
    (["{dir}/recording.csv", "-o", "{dir}/out.png", "--xscale", "cubic"], "invalid choice: 'cubic'"),
    (["{dir}/recording.csv", "-o", "{dir}/out.png", "--ylim", "0"], "expected 2 arguments"),
    (["{dir}/recording.csv", "-o", "{dir}/out.png", "--xlim", "0", "un"], "invalid float value: 'un'"),
    (["{dir}/recording.csv", "{dir}/recording.csv", "-o", "{dir}/out.png"], "a recording is named twice"),
    (["{dir}/edges.csv", "{dir}/edges.csv", "-o", "{dir}/out.png"], "a recording is named twice"),
    (["{dir}/edges.csv", "{dir}/recording.csv", "-o", "{dir}/out.png"], "drawn alone"),
])
def test_a_wrong_command_line_or_recording_exits_2_with_a_message(tmp_path, capsys, arguments, message):
    (tmp_path / "recording.csv").write_text(SAMPLES)
    (tmp_path / "malformed.csv").write_text("time_s,ea0\n0.0\n")
    (tmp_path / "no_channel.csv").write_text("time_s\n0.0\n")
    (tmp_path / "charge.csv").write_text(CHARGE)
    (tmp_path / "edges.csv").write_text(EDGES)
    try:
        status = main([argument.format(dir=tmp_path) for argument in arguments])
    except SystemExit as exit_:
        status = exit_.code
    assert status == 2
    assert message in capsys.readouterr().err
    assert not list(tmp_path.glob("out.*"))


@pytest.mark.parametrize("options, keywords", [
    ([], {}),
    (["--x", "ea0", "--y", "ea3", "--y", "eb1"], {"x": "ea0", "y": ["ea3", "eb1"]}),
    (["--title", "Charge à 5 V", "--xlabel", "t (s)", "--ylabel", "u (V)"],
     {"title": "Charge à 5 V", "xlabel": "t (s)", "ylabel": "u (V)"}),
    (["--xlim", "0", "2.5", "--ylim", "-1", "1e3"], {"xlim": [0, 2.5], "ylim": [-1, 1000]}),
    (["--xscale", "log", "--yscale", "linear"], {"xscale": "log", "yscale": "linear"}),
], ids=["none", "columns", "texts", "bounds", "scales"])
def test_the_options_are_the_keywords_of_esao3_plot(tmp_path, monkeypatch, options, keywords):
    (tmp_path / "recording.csv").write_text(SAMPLES)
    drawn = {}
    monkeypatch.setattr(esao3.plot_command, "plot",
                        lambda runs, path, **given: drawn.update(runs=runs, path=path, **given))
    assert main([str(tmp_path / "recording.csv"), "-o", "out.png", *options]) == 0
    everything = dict.fromkeys(("x", "y", "title", "xlabel", "ylabel", "xlim", "ylim", "xscale", "yscale"))
    assert {key: drawn[key] for key in everything} == everything | keywords
    assert list(drawn["runs"]) == ["recording.csv"]


@pytest.mark.parametrize("paths, names", [
    (["one/charge.csv", "two/discharge.csv"], ["charge.csv", "discharge.csv"]),
    (["one/charge.csv", "two/charge.csv"], ["one/charge.csv", "two/charge.csv"]),
], ids=["file names", "same file names"])
def test_each_run_is_named_by_its_file(tmp_path, monkeypatch, paths, names):
    monkeypatch.chdir(tmp_path)
    for path in paths:
        pathlib.Path(path).parent.mkdir(exist_ok=True)
        pathlib.Path(path).write_text(CHARGE)
    drawn = {}
    monkeypatch.setattr(esao3.plot_command, "plot", lambda runs, path, **_: drawn.update(runs=runs))
    assert main([*paths, "-o", "out.svg"]) == 0
    assert list(drawn["runs"]) == names


def test_runs_are_overlaid_into_one_picture(tmp_path):
    (tmp_path / "charge1.csv").write_text(CHARGE)
    (tmp_path / "charge2.csv").write_text(CHARGE)
    finished = run(tmp_path / "charge1.csv", tmp_path / "charge2.csv", "-o", tmp_path / "both.svg",
                   "--title", "Deux charges", "--yscale", "log")
    assert (finished.returncode, finished.stderr) == (0, "")
    assert (tmp_path / "both.svg").read_bytes().startswith(b"<?xml")


def test_the_build_s_esao3_plot_runs_beside_its_other_programs(tmp_path):
    (tmp_path / "recording.csv").write_text(SAMPLES)
    programs = pathlib.Path(os.environ["ESAO3_PROGRAMS"])
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    finished = subprocess.run([programs / "esao3-plot", tmp_path / "recording.csv", "-o", tmp_path / "out.png"],
                              env=environment, cwd=tmp_path, capture_output=True, text=True, check=False)
    assert (finished.returncode, finished.stderr) == (0, "")
    assert (tmp_path / "out.png").exists()
    assert (programs / "brenval").exists()
