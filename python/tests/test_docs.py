import doctest
import pathlib
import re

import esao3

PYTHON_PAGE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


def test_the_python_page_s_examples_give_what_it_shows():
    # One namespace for the page, as in a notebook: a later example goes on
    # with an earlier one's recording.
    blocks = re.findall(r"^```pycon\n(.*?)^```$", PYTHON_PAGE.read_text(encoding="utf-8"),
                        re.MULTILINE | re.DOTALL)
    assert len(blocks) == 3
    namespace = {"esao3": esao3}
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    report = []
    for number, block in enumerate(blocks, start=1):
        example = doctest.DocTestParser().get_doctest(block, namespace, f"example {number}", str(PYTHON_PAGE), 0)
        runner.run(example, out=report.append, clear_globs=False)
        namespace = example.globs
    assert runner.tries > 0
    assert runner.failures == 0, "".join(report)
