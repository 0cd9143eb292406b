"""The run list as every open page sees it: the server's stream of its
changes, each run's options kept as asked, and pages that go away in the
middle of a stream."""

import http.client
import json
import os
import signal
import socket
import struct

import pytest

from live_server import SHORT_RUN, LiveServer, finished

TIMEOUT = 60


class Events:
    """A client of a server-sent event stream of the server's, reading one
    event at a time; each read waits TIMEOUT seconds at most."""

    def __init__(self, live, path):
        self.connection = http.client.HTTPConnection("127.0.0.1", live.port, timeout=TIMEOUT)
        self.connection.request("GET", path, headers={"Cookie": live.cookie})
        self.socket = self.connection.sock
        self.response = self.connection.getresponse()
        assert self.response.status == 200
        assert self.response.getheader("Content-Type") == "text/event-stream"

    def next(self):
        """(name, data) of the next event, comments skipped."""
        name, data = "message", []
        while True:
            line = self.response.readline().decode()
            assert line, "the stream ended"
            line = line.rstrip("\n")
            if not line:
                if data:
                    return name, json.loads("\n".join(data))
                continue
            field, _, value = line.partition(": ")
            if field == "event":
                name = value
            elif field == "data":
                data.append(value)

    def next_of(self, names, most=1000):
        """The next event named in names, the others before it skipped."""
        for _ in range(most):
            name, data = self.next()
            if name in names:
                return name, data
        raise AssertionError(f"no {' or '.join(names)} in {most} events")

    def drop(self):
        """Leaves as a tab that closes may: at once, with a reset."""
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close()

    def close(self):
        self.response.close()
        self.connection.close()
        self.socket.close()


def test_the_run_list_stream_tells_each_change_to_every_page(live):
    first = Events(live, "/api/runs/stream")
    assert first.next() == ("runs", [])
    status, answer = live.request("POST", "/api/runs", {**SHORT_RUN, "samples": 2000})
    assert status == 201
    name, added = first.next()
    assert (name, added["id"], added["name"], added["options"]) == ("added", 1, "run 1", {**SHORT_RUN, "samples": 2000})

    # A page opened later is given the list as it is, then the same changes.
    second = Events(live, "/api/runs/stream")
    name, runs = second.next()
    assert (name, [run["id"] for run in runs]) == ("runs", [1])
    live.request("PATCH", "/api/runs/1", {"name": "charge"})
    live.request("POST", "/api/runs/1/stop")
    finished(live, 1)
    live.request("DELETE", "/api/runs/1")
    for events in (first, second):
        assert events.next() == ("renamed", {"id": 1, "name": "charge"})
        assert events.next() == ("state", {"id": 1, "state": "stopping", "status": None})
        assert events.next() == ("state", {"id": 1, "state": "finished", "status": 0})
        assert events.next() == ("deleted", {"id": 1})
    first.close()
    second.close()


def test_a_run_keeps_its_options_as_asked(live):
    asked = {"analog": "0", "volts": True, "rate": 100, "samples": 5, "drive_table": "time_s,volts\n0,0.8\n"}
    status, answer = live.request("POST", "/api/runs", asked)
    assert status == 201
    assert finished(live, answer["id"])["options"] == asked
    assert live.request("GET", "/api/runs")[1][0]["options"] == asked


def test_a_page_that_leaves_in_the_middle_of_a_stream_leaves_no_traceback(tmp_path):
    errors = tmp_path / "errors.txt"
    live = LiveServer(tmp_path, errors=errors)
    try:
        status, answer = live.request("POST", "/api/runs", {"analog": [0], "rate": 100})
        assert status == 201
        rows, runs = Events(live, "/api/runs/1/stream"), Events(live, "/api/runs/stream")
        assert rows.next_of({"row"})[0] == "row" and runs.next()[0] == "runs"
        rows.drop()
        runs.drop()
        # Rows, then the end, for the first; a change of the list for the second.
        live.request("PATCH", "/api/runs/1", {"name": "gone"})
        live.request("POST", "/api/runs/1/stop")
        finished(live, 1)
        # A stream read to its end by a page that stays.
        staying = Events(live, "/api/runs/1/stream")
        assert staying.next_of({"end"})[1]["name"] == "gone"
        staying.close()
    finally:
        live.close()
    assert "Traceback" not in errors.read_text()
    assert errors.read_text() == ""


def test_the_server_ends_at_once_with_pages_open(live):
    # A stream that waited for the next change would hold the server's end
    # for aiohttp's minute of grace.
    events = Events(live, "/api/runs/stream")
    assert events.next()[0] == "runs"
    os.kill(live.server_pid(), signal.SIGTERM)
    assert live.process.wait(timeout=20) == 0
    with pytest.raises(AssertionError, match="the stream ended"):
        events.next()
    events.close()
