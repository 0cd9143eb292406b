import doctest
import pathlib
import sys

import pytest

import esao3

SOURCES = pathlib.Path(__file__).resolve().parents[2]
# The pages' blocks are read as the docs' own test reads them (tests/docs/run_examples.py).
sys.path.insert(0, str(SOURCES / "tests" / "docs"))
import doc_blocks  # noqa: E402


def python_blocks(path, name):
    blocks, _ = doc_blocks.read_page(path, name)
    return [block for block in blocks if block.kind in ("python", "pycon") and block.not_run is None]


PAGES = [(name, path) for name, path in doc_blocks.pages(SOURCES) if python_blocks(path, name)]


def test_the_pages_hold_python_examples():
    assert "docs/python.md" in [name for name, _ in PAGES]


@pytest.mark.parametrize("name, path", PAGES, ids=[name for name, _ in PAGES])
def test_the_page_s_python_examples_give_what_it_shows(name, path, tmp_path, monkeypatch, card):
    # One namespace for the page, as in a notebook: a later example goes on
    # with an earlier one's recording. The pictures they save go to tmp_path.
    monkeypatch.chdir(tmp_path)
    namespace = {"esao3": esao3}
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    report = []
    for block in python_blocks(path, name):
        if block.kind == "python":
            exec(compile(block.text, block.where, "exec"), namespace)
            continue
        example = doctest.DocTestParser().get_doctest(block.text, namespace, block.where, str(path), block.line)
        runner.run(example, out=report.append, clear_globs=False)
        namespace = example.globs
    assert runner.failures == 0, "".join(report)
