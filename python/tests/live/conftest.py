import os
import shutil

import pytest

from live_server import SHORT_RUN, LiveServer, chromium, finished, quit_chromium


@pytest.fixture
def digital_output_port():
    port = os.environ.get("ESAO3_DIGITAL_OUTPUT_PORT", "")
    if not port:
        pytest.skip("the programs are built without a digital-output port")
    return int(port, 0)


@pytest.fixture
def live(tmp_path):
    """A server on a virtual card with nothing wired."""
    server = LiveServer(tmp_path)
    yield server
    server.close()


@pytest.fixture(scope="module")
def live_with_a_run(tmp_path_factory):
    """One server with one run, for the requests that must change nothing."""
    server = LiveServer(tmp_path_factory.mktemp("live"))
    status, answer = server.request("POST", "/api/runs", SHORT_RUN)
    assert status == 201, answer
    finished(server, answer["id"])
    yield server
    server.close()


@pytest.fixture
def start_live(tmp_path):
    """Starts a server on a bench of one's own; ends it after the test."""
    servers = []

    def start(bench, clock=None, programs=None, sim_options=()):
        servers.append(LiveServer(tmp_path, bench, clock, programs, sim_options))
        return servers[-1]
    yield start
    for server in servers:
        server.close()


@pytest.fixture
def browser():
    if not (shutil.which("chromium") and shutil.which("chromedriver")):
        pytest.skip("Debian's chromium and chromium-driver are not installed")
    driver = chromium()
    yield driver
    quit_chromium(driver)
