"""esao3-live started on a virtual card of its own, and a headless Chromium
to open its page, for the tests, the benchmark and the screenshot."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

LIVE = pathlib.Path(__file__).resolve().parents[2] / "esao3-live"
CARD_KEEPER = pathlib.Path(__file__).resolve().parent / "card_keeper.py"
LESSONS = pathlib.Path(__file__).resolve().parents[3] / "docs" / "lessons"

# A run that ends by itself within a second.
SHORT_RUN = {"analog": [0], "volts": True, "rate": 100, "samples": 20}


def finished(live, run_id, seconds=120):
    """The run's summary once it has ended."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        status, run = live.request("GET", f"/api/runs/{run_id}")
        if run["state"] in ("finished", "failed"):
            return run
        time.sleep(0.05)
    raise TimeoutError(f"run {run_id} is still recording")


class LiveServer:
    """esao3-live --port 0 under esao3-sim with the bench's settings: a
    settings file (a lesson's own), or lines written to one; sim_options
    go to esao3-sim after them (--log, --digital-output-port). Its runtime
    folder (XDG_RUNTIME_DIR) is one of its own unless environment names
    another; its standard error goes to the file errors if given. url is the
    address it printed, with its token, which request opens first, as the
    browser does, to take the cookie. With kept_card the card stays until the
    server's recorders have ended too, even when the server is killed."""

    def __init__(self, folder, bench=(), clock=None, programs=None, sim_options=(), environment=None, port=0,
                 errors=None, kept_card=False):
        if isinstance(bench, pathlib.Path):
            settings = bench
        else:
            settings = pathlib.Path(folder) / "bench.lab"
            settings.write_text("".join(f"{line}\n" for line in bench))
        clock_option = ["--clock", clock] if clock else []
        if programs:
            share_catalogs(programs)
        runtime = pathlib.Path(tempfile.mkdtemp(prefix="run-", dir=folder))
        environment = {"XDG_RUNTIME_DIR": str(runtime), **({"ESAO3_PROGRAMS": programs} if programs else {}),
                       **(environment or {})}
        # A group of its own, ended whole: the simulator and the server in it.
        self.process = subprocess.Popen(
            [shutil.which("esao3-sim"), "run", "--settings", str(settings), *sim_options, *clock_option, "--",
             *(["/usr/bin/python3", str(CARD_KEEPER)] if kept_card else []), "/usr/bin/python3", str(LIVE),
             "--port", str(port)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True, start_new_session=True,
            stderr=open(errors, "w") if errors else None, env={**os.environ, **environment})
        self.url = self.process.stdout.readline().strip()
        address = urllib.parse.urlsplit(self.url)
        if address.hostname != "127.0.0.1" or not address.query.startswith("token="):
            self.close()
            raise RuntimeError(f"esao3-live printed {self.url!r}, not its address")
        self.port = address.port
        self.origin = f"http://127.0.0.1:{self.port}"
        self.token = address.query.removeprefix("token=")
        self.cookie = f"esao3_live_{self.port}={self.token}"
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor())
        self.opener.open(self.url, timeout=60).close()

    def request(self, method, path, body=None, headers=None, raw=None, opener=None):
        """(status, answer): the JSON answer, or the bytes with raw; with the
        cookie, unless another opener is given."""
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
        request = urllib.request.Request(self.origin + path, data=data, method=method, headers=headers or {})
        try:
            with (opener or self.opener).open(request, timeout=60) as response:
                status, content, kind = response.status, response.read(), response.headers.get_content_type()
        except urllib.error.HTTPError as error:
            status, content, kind = error.code, error.read(), error.headers.get_content_type()
        if kind != "application/json":
            return status, content
        return status, json.loads(content)

    def server_pid(self):
        """The pid of esao3-live itself, inside the simulator's session."""
        for entry in pathlib.Path("/proc").iterdir():
            try:
                session = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[3])
                command = (entry / "cmdline").read_bytes().split(b"\0")
            except (OSError, ValueError, IndexError):
                continue
            if session == self.process.pid and command[:2] == [b"/usr/bin/python3", bytes(LIVE)]:
                return int(entry.name)
        raise LookupError("esao3-live is not running")

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()


def share_catalogs(programs):
    """The build's message catalogs beside a folder of programs of a test's
    own, where the server looks for them (share/locale beside bin/)."""
    catalogs = pathlib.Path(programs).parent / "share" / "locale"
    build = pathlib.Path(os.environ["ESAO3_PROGRAMS"]).parent / "share" / "locale"
    if not catalogs.exists() and catalogs != build:
        catalogs.parent.mkdir(exist_ok=True)
        catalogs.symlink_to(build)


def stand_in_recorder(folder, name, script):
    """A folder of programs (for ESAO3_PROGRAMS) in folder whose
    esao3-record is script, in Python."""
    programs = pathlib.Path(folder) / name
    programs.mkdir()
    recorder = programs / "esao3-record"
    recorder.write_text(f"#!/usr/bin/python3\n{script}")
    recorder.chmod(0o755)
    return str(programs)


# One row, then one that is not a number; then it records until SIGINT.
BAD_ROW = """import sys, time
print("time_s,ea0_V", flush=True)
print("0.000000,0.51200", flush=True)
print("0.010000,high", flush=True)
try:
    time.sleep(60)
except KeyboardInterrupt:
    sys.stderr.write("esao3-record: 2 samples in 0.020 s, 0 late\\n")
"""


def digital_input_polls(log):
    """The card's time in seconds and the value read of each read of the
    digital inputs 0-7 (0x304) in esao3-sim's access log."""
    polls = []
    for line in pathlib.Path(log).read_text().splitlines():
        time, event = line.split(" ", 1)
        if event.startswith("read 0x0304 "):
            polls.append((int(time) / 1e6, int(event.split()[2], 16)))
    return polls


def blockings_seen(polls, bit):
    """For each blocking of digital input bit (its change to 1): the card's
    times of the last poll before it and of the poll that saw it."""
    seen = []
    for (before, previous), (at, inputs) in zip(polls, polls[1:]):
        if inputs >> bit & 1 and not previous >> bit & 1:
            seen.append((before, at))
    return seen


def polls_around_changes(recording, polls):
    """For each row of an edge-mode recording, the card's times of the poll
    before its change and of the poll that saw it, as the access log shows
    them: the rows are the changes the recorder kept (--edge), in their
    order."""
    changes = []
    for (before, previous), (at, inputs) in zip([(0, 0)] + polls, polls):
        changes += [((before, at), f"eb{bit}", inputs >> bit & 1)
                    for bit in range(8) if (inputs ^ previous) >> bit & 1]
    around = []
    for times, name, state in changes:
        if len(around) < len(recording) and (name, state) == tuple(recording[["input", "state"]][len(around)]):
            around.append(times)
    assert len(around) == len(recording), "the log lacks the recording's changes"
    return around


def with_card_times(recording, polls):
    """An edge-mode recording whose time_s is the card's time of the poll
    that saw each row's change, as the access log shows it."""
    recording = recording.copy()
    recording["time_s"] = [at for _, at in polls_around_changes(recording, polls)]
    return recording


def chromium(language="fr"):
    """Debian's Chromium, headless, through chromium-driver, with a profile
    of its own, speaking to nothing but the pages it is sent to."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="esao3-live-chromium-")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1400,1000", f"--lang={language}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.profile_folder = profile
    return driver


def quit_chromium(driver):
    driver.quit()
    shutil.rmtree(driver.profile_folder, ignore_errors=True)
