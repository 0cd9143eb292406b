"""Runs the examples of README.md and docs/*.md against a build.

    run_examples.py SOURCE BUILD WORK [PAGE...]

Each page runs in a folder of its own under WORK, where `build` leads to the
build, `python` and `docs` to the sources, so that the paths the pages write
(build/bin/esao3-sim) work as they stand, and the build's programs come first
on PATH. Its blocks run in their order: files are written, shell sessions run
on a terminal and show what a reader sees there, blocks not run are checked.
The Python blocks are the Python package's tests' (python/tests/test_docs.py).
Exit status 0 when every example gives what its page shows, 1 otherwise, 77
when the build cannot run them.
"""

import difflib
import os
import pathlib
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time

import doc_blocks

# The examples are written for programs built with this port, as scripts/test builds them.
PAGES_DIGITAL_OUTPUT_PORT = "0x308"
# Generous: a lesson records for 8 s, and the CI machine may be loaded.
BLOCK_TIMEOUT_SECONDS = 600
WILDCARD = "…"
RELEASE_NUMBERS = {"bullseye": "11", "bookworm": "12", "trixie": "13"}
PACKAGES = ("esao3", "esao3-sim", "python3-esao3")


def on_terminal(argv, cwd, env):
    """Runs argv with a terminal as its standard input, output and error;
    returns its exit status and what the terminal shows, line by line."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=terminal, stdout=terminal, stderr=terminal,
                               start_new_session=True)
    os.close(terminal)
    shown = bytearray()
    deadline = time.monotonic() + BLOCK_TIMEOUT_SECONDS
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                os.killpg(process.pid, signal.SIGKILL)
                raise TimeoutError(f"still running after {BLOCK_TIMEOUT_SECONDS} s")
            if select.select([controller], [], [], min(left, 1))[0]:
                try:
                    data = os.read(controller, 65536)
                except OSError:  # EIO: every writer has closed the terminal
                    data = b""
                if not data:
                    break
                shown += data
    finally:
        os.close(controller)
        status = process.wait()
    return status, screen_lines(shown.decode("utf-8", errors="replace"))


def screen_lines(text):
    """The lines left on the screen by a terminal's output: a carriage return
    goes back to the line's start, ESC[K erases to its end."""
    lines = []
    for raw in text.replace("\r\n", "\n").split("\n"):
        line, column = [], 0
        for piece in re.split(r"(\r|\x1b\[[0-9;?]*[A-Za-z])", raw):
            if piece == "\r":
                column = 0
            elif piece == "\x1b[K":
                del line[column:]
            elif piece.startswith("\x1b"):
                continue
            else:
                line[column:column + len(piece)] = piece
                column += len(piece)
        lines.append("".join(line))
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def matches(expected, shown):
    if WILDCARD not in expected:
        return expected == shown
    pattern = ".*".join(re.escape(part) for part in expected.split(WILDCARD))
    return re.fullmatch(pattern, shown) is not None


class Page:
    def __init__(self, source, build, folder):
        self.source, self.build, self.folder = source, build, folder
        self.failures = []
        self.programs = sorted(path.name for path in (build / "bin").iterdir())
        # A terminal of a usual width, for a progress bar that fits it.
        self.env = dict(os.environ, LC_ALL="C.UTF-8", TERM="dumb", COLUMNS="100",
                        PATH=f"{folder / 'build' / 'bin'}:{os.environ['PATH']}")
        self.env.pop("ESAO3_PROGRAMS", None)
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        # A runtime folder of the page's own, as a login session has one: esao3-live keeps its address there.
        (folder / "runtime").mkdir(mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = str(folder / "runtime")
        for link, target in (("build", build), ("python", source / "python"), ("docs", source / "docs")):
            (folder / link).symlink_to(target)

    def fail(self, block, message):
        self.failures.append(f"{block.where}: {message}")

    def run(self, blocks):
        for block in blocks:
            if block.not_run is not None:
                self.check_not_run(block)
            elif block.kind == "shown source":
                self.compare_with_source(block)
            elif block.kind == "file":
                self.write_file(block)
            elif block.kind == "session":
                self.run_session(block)
            elif block.kind == "sh":
                self.run_commands(block)
            elif block.kind in ("python", "pycon"):
                if block.virtual_card:
                    self.fail(block, "Python blocks run on the Python tests' card: it takes no options")
            else:
                self.fail(block, "a block that no test runs: make it a session ($ command, then its output), "
                                 "a file (`name`: above it), or mark it <!-- not run: REASON -->")

    def under_card(self, block, script):
        # Always on a virtual card: no example reaches the PC's own /dev/port. One that starts
        # esao3-sim itself gets a card of its own inside.
        return [str(self.build / "bin" / "esao3-sim"), *shlex.split(block.virtual_card), "--", "sh", "-c", script]

    def compare_with_source(self, block):
        # A file of the sources that the page shows, as the lessons' settings files: the tests
        # that run it read the file itself, and the page must show it as it is.
        try:
            held = block.shown_source.read_text(encoding="utf-8")
        except OSError as error:
            self.fail(block, f"the page shows {block.shown_source}, which cannot be read: {error}")
            return
        if held != block.text:
            diff = "\n".join(difflib.unified_diff(held.splitlines(), block.text.splitlines(),
                                                  "the file", "the page", lineterm=""))
            self.fail(block, f"the page shows {block.shown_source} otherwise than it is:\n{diff}")

    def write_file(self, block):
        path = self.folder / block.file_name
        path.write_text(block.text, encoding="utf-8")
        if path.suffix == ".lab":
            # A settings file shown must be one that the virtual card takes.
            check = subprocess.run([str(self.build / "bin" / "esao3-sim"), "--settings", str(path), "--", "true"],
                                   cwd=self.folder, env=self.env, capture_output=True, text=True,
                                   timeout=BLOCK_TIMEOUT_SECONDS)
            if check.returncode != 0:
                self.fail(block, f"esao3-sim refuses {block.file_name} (status {check.returncode}): {check.stderr}")

    def run_session(self, block):
        steps = block.session()
        expected = [line for _, output in steps for line in output]
        try:
            _, shown = on_terminal(self.under_card(block, "\n".join(command for command, _ in steps)),
                                self.folder, self.env)
        except TimeoutError as error:
            self.fail(block, str(error))
            return
        if len(shown) != len(expected) or not all(map(matches, expected, shown)):
            diff = "\n".join(difflib.unified_diff(expected, shown, "the page", "the programs", lineterm=""))
            self.fail(block, f"the session shows other lines than the programs:\n{diff}")

    def run_commands(self, block):
        try:
            status, shown = on_terminal(self.under_card(block, "set -e\n" + block.text), self.folder, self.env)
        except TimeoutError as error:
            self.fail(block, str(error))
            return
        if status != 0:
            self.fail(block, f"the commands end with status {status}:\n" + "\n".join(shown))

    def check_not_run(self, block):
        if not block.not_run:
            self.fail(block, "a block not run says why: <!-- not run: REASON -->")
        script = "\n".join(command for command, _ in block.session()) if block.is_session else block.text
        syntax = subprocess.run(["sh", "-n"], input=script, capture_output=True, text=True)
        if syntax.returncode != 0:
            self.fail(block, f"not shell: {syntax.stderr.strip()}")
            return
        words = shlex.shlex(script, posix=True, punctuation_chars=True)
        words.whitespace_split = True
        for word in words:
            problem = self.unknown_name(word)
            if problem:
                self.fail(block, problem)

    def unknown_name(self, word):
        """What is wrong with a word that names a file of the project, if anything."""
        word = word.removeprefix("./")
        if word.endswith(".deb"):
            return self.unknown_package(word)
        top = word.split("/")[0]
        if "/" in word and top not in ("", "build") and (self.source / top).is_dir():
            return None if (self.source / word).exists() else f"{word}: no such file in the sources"
        for folder in ("build/bin/", "/usr/bin/", "/usr/local/bin/"):
            if word.startswith(folder):
                program = word[len(folder):]
                if (program.startswith(("brenval", "esao3")) or folder == "build/bin/") \
                        and program not in self.programs:
                    return f"{word}: the build makes no program {program}"
        return None

    def unknown_package(self, path):
        version = re.search(r"^project\(esao3 VERSION ([\d.]+)",
                            (self.source / "CMakeLists.txt").read_text(), re.MULTILINE).group(1)
        builds = re.search(r'^all="([^"]*)"', (self.source / "scripts/build-packages").read_text(),
                           re.MULTILINE).group(1).split()
        folder, _, name = path.rpartition("/")
        folder = folder.removeprefix("build-packages/")
        made = {f"{package}_{version}~deb{RELEASE_NUMBERS[release]}_{'all' if package == 'python3-esao3' else arch}.deb"
                for build in builds if not folder or folder == build
                for release, arch in [build.split("/")]
                for package in PACKAGES}
        return None if name in made else f"{path}: scripts/build-packages makes no such package"


def main():
    source, build, work = (pathlib.Path(argument).resolve() for argument in sys.argv[1:4])
    chosen = sys.argv[4:]
    digital_output_port = os.environ.get("ESAO3_DIGITAL_OUTPUT_PORT", "")
    if digital_output_port.lower() != PAGES_DIGITAL_OUTPUT_PORT:
        print(f"the pages' examples are for programs built with -DDIGITAL_OUTPUT_PORT={PAGES_DIGITAL_OUTPUT_PORT}, "
              f"this build has '{digital_output_port}'")
        return 77
    failures, sessions = [], 0
    for name, path in doc_blocks.pages(source):
        if chosen and name not in chosen:
            continue
        blocks, indented = doc_blocks.read_page(path, name)
        failures += [f"{name}:{line}: an indented code block, which no test runs: fence it" for line in indented]
        page = Page(source, build, work / name.replace("/", "_").removesuffix(".md"))
        page.run(blocks)
        failures += page.failures
        sessions += sum(block.kind == "session" and block.not_run is None for block in blocks)
    print("\n\n".join(failures) if failures else f"every example gives what its page shows ({sessions} sessions)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
