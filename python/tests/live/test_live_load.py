"""The server goes on reading rows and answering while it works, and bounds
what it keeps: each bound refused with a 4xx and its message."""

import json
import threading
import time
import urllib.request

import pytest

from live_server import BAD_ROW, finished, stand_in_recorder

# 300 000 rows as esao3-record writes them: a pretrigger's negative times, and
# sa_V empty before a drive table's first point.
BIG = "time_s,sa_V,ea0_V\n" + "".join(
    f"{(n - 1000) / 1000:.6f},{'' if n < 10 else f'{n % 256 * 0.0392:.5f}'},{n % 1024 / 1000:.5f}\n"
    for n in range(300_000))


@pytest.fixture
def big_run(start_live, tmp_path):
    """A server whose run 1 holds BIG, written at once by its recorder."""
    (tmp_path / "big.csv").write_text(BIG)
    script = f"import sys\nsys.stdout.write(open({str(tmp_path / 'big.csv')!r}).read())\n"
    programs = stand_in_recorder(tmp_path, "big", script)
    live = start_live([], programs=programs)
    assert live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 100})[0] == 201
    finished(live, 1)
    return live


def add_column(live, name, formula, run_id=1):
    return live.request("POST", f"/api/runs/{run_id}/columns", {"name": name, "unit": "", "formula": formula})


def test_the_list_of_runs_answers_during_a_long_request(big_run):
    live = big_run
    for k in range(20):
        assert add_column(live, f"c{k}", f"exp(-time_s / {k + 1}) * ea0_V ^ 2 + sin(sa_V) - {k}")[0] == 201
    ended = []

    def long_data():
        status, data = live.request("GET", "/api/runs/1/data")
        ended.append((time.monotonic(), status, data["rows"]))
    request = threading.Thread(target=long_data)
    request.start()
    time.sleep(0.3)
    asked = time.monotonic()
    status, runs = live.request("GET", "/api/runs")
    answered = time.monotonic()
    request.join()
    assert status == 200 and runs[0]["rows"] == 300_000
    assert ended[0][1:] == (200, 300_000)
    assert ended[0][0] > answered, "the /data request was not long enough to overlap"
    assert answered - asked < 1.0


def test_the_rows_and_the_csv_are_the_recorder_s(big_run):
    live = big_run
    assert live.request("GET", "/api/runs/1/csv")[1] == BIG.encode()
    sheet = live.request("GET", "/api/runs/1/csv?form=spreadsheet")[1].decode()
    assert sheet == BIG.replace(",", ";").replace(".", ",")
    data = live.request("GET", "/api/runs/1/data")[1]
    assert data["values"][0][:2] == [-1.0, -0.999] and data["values"][1][:11] == [None] * 10 + [0.392]
    # A page that joins the run late is sent every row, in batches, each with its index.
    with live.opener.open(live.origin + "/api/runs/1/stream", timeout=120) as response:
        events = response.read().decode().split("\n\n")
    rows = [event for event in events if "event: row" in event]
    assert [json.loads(row.split("data: ", 1)[1])["row"] for row in rows] == BIG.splitlines()[1:]
    assert [row.split("\n", 1)[0] for row in rows[-2:]] == ["id: 299998", "id: 299999"]


@pytest.mark.parametrize("last, rows", [("299990", 9), ("299999", 0), ("5000000", 0)])
def test_a_stream_taken_up_again_sends_the_rows_after_the_last_one_had_then_ends(big_run, last, rows):
    request = urllib.request.Request(big_run.origin + "/api/runs/1/stream", headers={"Last-Event-ID": last})
    with big_run.opener.open(request, timeout=120) as response:
        events = response.read().decode().split("\n\n")
    sent = [event.split("\n", 1)[0] for event in events if "event: row" in event]
    assert sent == [f"id: {index}" for index in range(300_000 - rows, 300_000)]
    assert events[-2].startswith("event: end\n")


def test_a_calculated_column_follows_the_rows_that_come_after_it(start_live):
    live = start_live(["signal analog 0 sine amplitude 0.4 period 1s offset 0.5"])
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 100, "samples": 150})
    assert status == 201
    deadline = time.monotonic() + 60
    while live.request("GET", "/api/runs/1")[1]["rows"] < 20:
        assert time.monotonic() < deadline
        time.sleep(0.02)
    assert add_column(live, "mV", "1000 * ea0_V")[0] == 201
    assert add_column(live, "P", "mV ^ 2 / 50 + time_s")[0] == 201
    assert finished(live, 1)["rows"] == 150
    data = live.request("GET", "/api/runs/1/data")[1]
    time_s, volts, millivolts, power = data["values"]
    assert len(set(volts)) > 50
    assert millivolts == pytest.approx([1000 * v for v in volts], rel=1e-12)
    assert power == pytest.approx([m ** 2 / 50 + t for m, t in zip(millivolts, time_s)], rel=1e-12)


def test_a_run_has_at_most_20_calculated_columns(big_run):
    live = big_run
    for k in range(20):
        assert add_column(live, f"c{k}", "1")[0] == 201
    status, answer = add_column(live, "c20", "1")
    assert status == 409 and answer["error"] == "a run has at most 20 calculated columns: this one has them all"
    assert len(live.request("GET", "/api/runs/1")[1]["columns"]) == 23


def test_the_server_keeps_at_most_50_runs(start_live, tmp_path):
    script = "print('time_s,ea0_V')\nprint('0.000000,0.51200')\n"
    live = start_live([], programs=stand_in_recorder(tmp_path, "short", script))
    for run_id in range(1, 51):
        assert live.request("POST", "/api/runs", {"analog": [0]})[0] == 201
        finished(live, run_id)  # one run records at a time
    status, answer = live.request("POST", "/api/runs", {"analog": [0]})
    assert status == 409 and answer["error"] == "the server keeps at most 50 runs: delete one to start another"
    assert len(live.request("GET", "/api/runs")[1]) == 50
    assert live.request("DELETE", "/api/runs/3")[0] == 204
    assert live.request("POST", "/api/runs", {"analog": [0]}) == (201, {"id": 51})


# Rows as fast as the pipe takes them, up to 3 500 000; on SIGINT it ends as
# esao3-record does, with its summary.
ENDLESS = """import signal, sys
written = 0
try:
    sys.stdout.write("time_s,ea0_V\\n")
    block = "0.000000,0.51200\\n" * 1000
    while written < 3_500_000:
        sys.stdout.write(block)
        written += 1000
    sys.stdout.flush()
except KeyboardInterrupt:
    sys.stderr.write(f"esao3-record: interrupted after {written} samples\\n")
"""


def test_a_run_that_reaches_3_000_000_rows_ends_as_stop_ends_it(start_live, tmp_path):
    live = start_live([], programs=stand_in_recorder(tmp_path, "endless", ENDLESS))
    assert live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 5000})[0] == 201
    run = finished(live, 1, seconds=300)
    assert (run["state"], run["status"], run["rows"]) == ("finished", 0, 3_000_000)
    assert run["message"] == ("esao3-live: the run reached 3000000 rows, the most a run keeps: it was stopped "
                              "as Stop stops it, and the rows after are not kept")
    assert "esao3-record: interrupted after" in run["report"]


@pytest.mark.parametrize("formula, position", [
    ("^".join(["1"] * 2000), 1000),
    ("^".join(["1"] * 120), 200),
    ("+".join(["1"] * 100_000), 1000),
    ("+".join(["1"] * 200), 250),
], ids=["powers-2000", "powers-120", "sum-100000", "sum-200"])
def test_a_formula_beyond_the_grammar_s_bounds_is_a_400_where_it_fails(big_run, formula, position):
    status, answer = add_column(big_run, "y", formula)
    assert (status, answer["position"]) == (400, position)
    assert len(answer["error"]) < 500


@pytest.mark.parametrize("body, refusal", [
    (b'{"analog": ' + b"[" * 200_000 + b"]" * 200_000 + b"}",
     {"error": "the body is nested more than 20 deep, at position 30"}),
    (json.dumps({"analog": [0], "rate": 50, "trigger": "ea0:rising:" + "5" * 100_000}).encode(),
     {"error": "trigger is a text of at most 200 characters, not 100011", "field": "trigger"}),
], ids=["json-200000-deep", "trigger-100-KB"])
def test_a_body_beyond_its_bounds_is_a_400_saying_which(live, body, refusal):
    status, answer = live.request("POST", "/api/runs", raw=body, headers={"Content-Type": "application/json"})
    assert (status, answer) == (400, refusal)
    assert live.request("GET", "/api/runs") == (200, [])


def test_a_long_line_of_the_recorder_s_standard_error_is_kept_cut(start_live, tmp_path):
    script = ("import sys\n"
              "sys.stderr.write('esao3-record: --trigger ' + 'x' * 100_000 + ': no such input\\n')\n"
              "sys.exit(2)\n")
    live = start_live([], programs=stand_in_recorder(tmp_path, "long", script))
    status, answer = live.request("POST", "/api/runs", {"analog": [0]})
    assert status == 400 and answer["error"] == "esao3-record: --trigger " + "x" * 976


def test_a_refused_drive_table_s_message_names_no_file_of_the_server_s(live):
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "rate": 100, "drive_table": "volts\n1,2\n"})
    assert (status, answer) == (400, {"error": "esao3-record: drive_table:1: the header must be 'time_s,volts'"})


def test_a_row_that_cannot_be_read_stops_the_run_there(start_live, tmp_path):
    live = start_live([], programs=stand_in_recorder(tmp_path, "bad", BAD_ROW))
    assert live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 100})[0] == 201
    run = finished(live, 1, seconds=60)
    assert (run["state"], run["status"], run["rows"]) == ("finished", 0, 1)
    assert run["message"] == ("esao3-live: esao3-record wrote a row that cannot be read (column ea0_V: could not "
                              "convert string to float: 'high'): the run was stopped there")
    assert live.request("GET", "/api/runs/1/csv")[1] == b"time_s,ea0_V\n0.000000,0.51200\n"
