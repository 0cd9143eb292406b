"""Which brenval a call runs: never one that someone else may have put in its way."""

import grp
import os

import pytest

import esao3

# A brenval that leaves a mark when it runs, and answers what no card does.
PLANTED = """#!/bin/sh
touch {marker}
echo 666
"""


def plant(folder, marker, mode=0o755):
    folder.mkdir(exist_ok=True)
    program = folder / "brenval"
    program.write_text(PLANTED.format(marker=marker))
    program.chmod(0o755)
    folder.chmod(mode)
    return program


@pytest.fixture
def marker(tmp_path, monkeypatch):
    """Where a planted brenval leaves its mark; the calls look for the
    installed programs, as a notebook does."""
    monkeypatch.delenv("ESAO3_PROGRAMS")
    return tmp_path / "ran"


# PATH, and its entries that name the current folder
@pytest.mark.parametrize("path, unsearched", [
    (":/usr/bin", "''"),
    ("/usr/bin:.:/bin", "'.'"),
    ("/usr/bin::/bin", "''"),
    ("/usr/bin:", "''"),
    ("shared:/usr/bin", "'shared'"),
])
def test_a_brenval_in_the_current_folder_is_never_run(card, marker, tmp_path, monkeypatch,
                                                       path, unsearched):
    plant(tmp_path / "shared", marker)
    plant(tmp_path / "shared" / "shared", marker)
    monkeypatch.chdir(tmp_path / "shared")
    monkeypatch.setenv("PATH", path)
    if os.path.exists("/usr/bin/brenval"):
        assert esao3.read_analog(0) != 666
    else:
        with pytest.raises(FileNotFoundError,
                           match=f"^brenval is not found along PATH \\(its entries {unsearched} "):
            esao3.read_analog(0)
    assert not marker.exists()


@pytest.mark.parametrize("mode, writer", [(0o775, "the group {group} may write"),
                                          (0o1777, "every user may write")])
def test_a_folder_on_path_that_others_may_write_is_refused(card, marker, tmp_path, monkeypatch,
                                                           mode, writer):
    folder = tmp_path / "bin"
    program = plant(folder, marker, mode)
    monkeypatch.setenv("PATH", f"{folder}:/usr/bin")
    with pytest.raises(PermissionError) as refused:
        esao3.read_analog(0)
    message = str(refused.value)
    assert message.startswith(f"{program} is refused: ")
    # Run by root, the folders above are root's alone; otherwise the file is the user's already.
    if os.geteuid() == 0:
        group = grp.getgrgid(folder.stat().st_gid).gr_name
        assert f": {writer.format(group=group)} {os.path.realpath(folder)}, so " in message
    else:
        assert "not root" in message
    assert "ESAO3_PROGRAMS" in message
    assert not marker.exists()


def test_the_build_folder_that_esao3_programs_names_is_used_whatever_path_holds(card, monkeypatch):
    card.set_analog(0, 321)
    monkeypatch.setenv("PATH", "/nonexistent")
    assert esao3.read_analog(0) == 321


def test_a_folder_named_in_esao3_programs_is_trusted_as_named(marker, tmp_path, monkeypatch):
    plant(tmp_path / "mine", marker, 0o775)
    monkeypatch.setenv("ESAO3_PROGRAMS", str(tmp_path / "mine"))
    assert esao3.read_analog(0) == 666
    assert marker.exists()


@pytest.mark.parametrize("folder, error, message", [
    ("build/bin", ValueError, r"^ESAO3_PROGRAMS='build/bin' is refused: name the folder from /"),
    ("/nonexistent", FileNotFoundError, r"^brenval is not in /nonexistent, which ESAO3_PROGRAMS"),
])
def test_a_folder_named_in_esao3_programs_must_be_whole_and_hold_the_program(
        monkeypatch, folder, error, message):
    monkeypatch.setenv("ESAO3_PROGRAMS", folder)
    with pytest.raises(error, match=message):
        esao3.read_analog(0)
