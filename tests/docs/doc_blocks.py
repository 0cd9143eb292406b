"""The code blocks of the project's pages, and what each one is.

A block is one of:
- a shell session: lines "$ command", each followed by the output it shows;
- a file: a block whose paragraph ends with ':' and names a file (`lesson.lab`:);
- a file of the sources, shown: a block whose paragraph ends with a link to a
  file and ':' ([lessons/flag.lab](lessons/flag.lab):), which must hold the
  block's text exactly;
- Python (```python) or an interpreter session (```pycon);
- shell commands (```sh) without a "$".
An HTML comment on the line before a block says how it runs:
"<!-- not run: REASON -->" (it is only checked), or
"<!-- virtual card: OPTIONS -->" (the virtual card it runs on is esao3-sim OPTIONS).
"""

import dataclasses
import pathlib
import re

FENCE = re.compile(r"^(```+|~~~+)\s*([\w+-]*)\s*$")
MARKER = re.compile(r"^<!--\s*(not run|virtual card)(?::\s*(.*?))?\s*-->$")
CODE_SPAN = re.compile(r"`([^`]+)`")
FILE_NAME = re.compile(r"^[\w-][\w.-]*\.\w+$")
LIST_LINE = re.compile(r"^(\s|[-*+] |\d+\. )")
LINK_BEFORE_COLON = re.compile(r"\]\(([^)\s]+)\)\s*:$")


@dataclasses.dataclass
class Block:
    page: str
    line: int  # of the opening fence, counted from 1
    info: str
    text: str
    not_run: str | None = None  # the reason
    virtual_card: str = ""  # esao3-sim's options
    file_name: str | None = None
    shown_source: pathlib.Path | None = None  # the file of the sources it shows

    @property
    def where(self):
        return f"{self.page}:{self.line}"

    @property
    def is_session(self):
        lines = [line for line in self.text.splitlines() if line.strip()]
        return bool(lines) and lines[0].startswith("$ ")

    @property
    def kind(self):
        if self.is_session:
            return "session"
        if self.shown_source:
            return "shown source"
        if self.file_name:
            return "file"
        if self.info in ("python", "pycon", "sh"):
            return self.info
        return "other"

    def session(self):
        """The commands and the output that the session shows after each."""
        steps = []
        for line in self.text.splitlines():
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        return steps


def _paragraph_before(lines, index):
    """The lines of the paragraph that ends just above lines[index]."""
    paragraph = []
    while index > 0 and lines[index - 1].strip() and not FENCE.match(lines[index - 1]):
        index -= 1
        paragraph.insert(0, lines[index])
    return paragraph


def _named_file(paragraph):
    text = " ".join(paragraph).rstrip()
    if not text.endswith(":"):
        return None
    return next((span for span in CODE_SPAN.findall(text) if FILE_NAME.match(span)), None)


def _linked_file(paragraph, page_folder):
    link = LINK_BEFORE_COLON.search(" ".join(paragraph).rstrip())
    return page_folder / link.group(1) if link else None


def read_page(path, name=None):
    """The page's blocks in order, and the lines of any indented code block,
    which no test would run."""
    name = name or pathlib.Path(path).name
    lines = pathlib.Path(path).read_text(encoding="utf-8").splitlines()
    blocks, indented = [], []
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            if (lines[index].startswith(("    ", "\t")) and index > 0 and not lines[index - 1].strip()
                    and not any(LIST_LINE.match(line) for line in _paragraph_before(lines, index - 1))):
                indented.append(index + 1)
            index += 1
            continue
        end = index + 1
        while end < len(lines) and lines[end].strip() != opening.group(1):
            end += 1
        block = Block(name, index + 1, opening.group(2), "\n".join(lines[index + 1:end]) + "\n")
        above = index - 1
        marker = MARKER.match(lines[above].strip()) if above >= 0 else None
        if marker:
            if marker.group(1) == "not run":
                block.not_run = marker.group(2) or ""
            else:
                block.virtual_card = marker.group(2) or ""
            above -= 1
        if above >= 0 and not lines[above].strip():
            paragraph = _paragraph_before(lines, above)
            block.file_name = _named_file(paragraph)
            block.shown_source = _linked_file(paragraph, pathlib.Path(path).parent)
        blocks.append(block)
        index = end + 1
    return blocks, indented


def pages(source):
    """README.md and every page of docs/, as the test names them."""
    source = pathlib.Path(source)
    return [("README.md", source / "README.md")] + [
        (f"docs/{path.name}", path) for path in sorted((source / "docs").glob("*.md"))]
