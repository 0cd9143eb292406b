"""The server's API refuses what it must, each with a 4xx and a message, and
changes nothing."""

import asyncio
import json
import pathlib
import re
import time

import pytest

from esao3.live.runs import Run
from live_server import SHORT_RUN, LiveServer, finished

@pytest.fixture
def one_run(live):
    status, answer = live.request("POST", "/api/runs", SHORT_RUN)
    assert status == 201, answer
    return finished(live, answer["id"])


@pytest.fixture(scope="module")
def live_without_runs(tmp_path_factory):
    server = LiveServer(tmp_path_factory.mktemp("live"))
    yield server
    server.close()


def _listening_addresses(port):
    """The local addresses of the sockets listening on port, from /proc."""
    addresses = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in pathlib.Path(table).read_text().splitlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, local_port = local.split(":")
            if state == "0A" and int(local_port, 16) == port:  # LISTEN
                addresses.append(address)
    return addresses


def test_it_listens_on_the_loopback_address_only(live):
    # 127.0.0.1 as /proc writes it, in the host's byte order
    assert _listening_addresses(live.port) == ["0100007F"]


def test_a_run_records_and_its_csv_is_the_recorder_s(one_run, live):
    assert one_run["name"] == "run 1" and one_run["rows"] == 20 and one_run["status"] == 0
    status, text = live.request("GET", "/api/runs/1/csv")
    lines = text.decode().splitlines()
    assert status == 200 and lines[0] == "time_s,ea0_V" and len(lines) == 21
    status, sheet = live.request("GET", "/api/runs/1/csv?form=spreadsheet")
    assert sheet.decode().splitlines() == [";".join(f.replace(".", ",") for f in line.split(",")) for line in lines]


def test_the_spreadsheet_csv_writes_the_times_before_the_trigger_with_a_decimal_comma(start_live):
    # The output falls by 80 mV a row and input 1 reads it: the trigger fires
    # at the third row, and the two rows before it are at negative times.
    live = start_live(["wire analog-output -> analog 1"])
    status, answer = live.request("POST", "/api/runs", {
        "analog": [1], "volts": True, "rate": 100, "drive": "ramp 1 0 over 125ms", "trigger": "ea1:falling:0.7V",
        "pretrigger": 2, "samples": 4})
    assert status == 201, answer
    finished(live, answer["id"])
    lines = live.request("GET", f"/api/runs/{answer['id']}/csv")[1].decode().splitlines()
    assert [line[0] for line in lines[1:]] == ["-", "-", "0", "0"]
    sheet = live.request("GET", f"/api/runs/{answer['id']}/csv?form=spreadsheet")[1].decode().splitlines()
    assert sheet == [line.replace(",", ";").replace(".", ",") for line in lines]


FORMULAS_THAT_REACH_FOR_CODE = [
    "__import__('os')",
    "__import__(\"os\").system(\"true\")",
    "ea0_V.__class__",
    "time_s.real",
    "os",
    "open",
    "ea0_V[0]",
    "(lambda: 1)()",
    "eval(ea0_V)",
]


@pytest.mark.parametrize("method, path, body, status", [
    ("GET", "/api/runs/7", None, 404),
    ("GET", "/api/runs/abc/csv", None, 404),
    ("POST", "/api/runs/7/stop", None, 404),
    ("DELETE", "/api/runs/7", None, 404),
    ("PATCH", "/api/runs/7", {"name": "x"}, 404),
    ("POST", "/api/fit", {"run": 7, "x": "time_s", "y": "ea0_V", "model": "affine"}, 404),
    ("PATCH", "/api/runs/1", {"name": ""}, 400),
    ("PATCH", "/api/runs/1", {"name": "a\nb"}, 400),
    ("PATCH", "/api/runs/1", {"title": "x"}, 400),
    ("POST", "/api/runs/1/columns", {"name": "P", "unit": "W"}, 400),
    ("POST", "/api/runs/1/columns", {"name": "time_s", "unit": "s", "formula": "1"}, 400),
    ("POST", "/api/runs/1/columns", {"name": "1x", "unit": "", "formula": "1"}, 400),
    ("POST", "/api/fit", {"run": 1, "x": "time_s", "y": "nothing", "model": "affine"}, 400),
    ("POST", "/api/fit", {"run": 1, "x": "time_s", "y": "ea0_V", "model": "cubic"}, 400),
    ("POST", "/api/fit", {"run": 1, "x": "time_s", "y": "ea0_V", "model": "affine", "range": [5, 6]}, 400),
    ("POST", "/api/fit", {"run": 1, "x": "time_s", "y": "ea0_V", "model": "affine", "range": "0-1"}, 400),
    ("GET", "/api/runs/1/gates?mode=gate&input=3", None, 400),
    ("GET", "/api/runs/1/gates?mode=sideways", None, 400),
    ("GET", "/api/runs/1/csv?form=excel", None, 400),
] + [("POST", "/api/runs/1/columns", {"name": "bad", "unit": "", "formula": f}, 400)
     for f in FORMULAS_THAT_REACH_FOR_CODE])
def test_a_malformed_request_is_refused_and_changes_nothing(live_with_a_run, method, path, body, status):
    live = live_with_a_run
    before = live.request("GET", "/api/runs")
    answered, answer = live.request(method, path, body)
    assert answered == status
    assert answer["error"]
    assert live.request("GET", "/api/runs") == before


def test_a_formula_that_does_not_parse_is_refused_with_where_it_fails(one_run, live):
    status, answer = live.request("POST", "/api/runs/1/columns",
                                  {"name": "bad", "unit": "", "formula": "__import__('os')"})
    assert (status, answer["position"]) == (400, 11) and answer["reason"] == "\"'\" is not part of a formula"
    status, answer = live.request("POST", "/api/runs/1/columns", {"name": "P", "unit": "", "formula": "ea0_V * os"})
    assert status == 400 and answer["position"] == 8 and "unknown name 'os'" in answer["reason"]


def test_a_calculated_column_and_a_fit_are_computed_by_the_server(one_run, live):
    status, run = live.request("POST", "/api/runs/1/columns", {"name": "mV", "unit": "mV", "formula": "1000 × ea0_V"})
    assert status == 201 and run["columns"][-1] == {"name": "mV", "unit": "mV", "formula": "1000 × ea0_V"}
    status, data = live.request("GET", "/api/runs/1/data")
    assert data["values"][2] == [1000 * v for v in data["values"][1]]
    status, fitted = live.request("POST", "/api/fit", {"run": 1, "x": "time_s", "y": "mV", "model": "affine",
                                                       "range": [0, 0.105]})
    assert status == 200 and set(fitted["parameters"]) == {"a", "b"} and fitted["points"] == 11
    assert set(fitted["parameters"]["a"]) == {"value", "uncertainty", "unit"}
    assert fitted["parameters"]["a"]["unit"] == "mV/s"


# The bare card reads 0 V on every input: a calculated line beside it.
@pytest.mark.parametrize("y, model, units, warnings", [
    ("line", "affine", {"a": "V/s", "b": "V"}, []),
    ("ea0_V", "exp_decay", {"A": "V", "B": "V", "tau": "s"},
     ["A's uncertainty cannot be estimated: the points do not determine it",
      "B's uncertainty cannot be estimated: the points do not determine it",
      "tau's uncertainty cannot be estimated: the points do not determine it",
      "every y is the same: R² means nothing"]),
], ids=["a-good-fit", "a-decay-on-a-constant"])
def test_a_fit_s_parameters_carry_their_units_and_its_warnings_say_what_is_wrong(one_run, live, y, model, units,
                                                                                 warnings):
    status, _ = live.request("POST", "/api/runs/1/columns", {"name": "line", "unit": "V", "formula": "2 * time_s + 0.1"})
    assert status == 201
    status, fitted = live.request("POST", "/api/fit", {"run": 1, "x": "time_s", "y": y, "model": model})
    assert status == 200
    assert {name: p["unit"] for name, p in fitted["parameters"].items()} == units
    assert fitted["warnings"] == warnings


@pytest.mark.parametrize("body", [
    b"{not json",
    b"\xff\xfe",
    b"[1, 2]",
    b'{"analog": [0], "rate": 100, "samples": 5, "colour": "red"}',
    b'{"analog": [0], "rate": 100, "samples": 1.5}',
    b'{"analog": [0], "rate": 100, "samples": 5, "volts": "yes"}',
    b'{"analog": [0], "rate": {"hz": 100}, "samples": 5}',
    b'{"analog": "0-7", "rate": 200}',
    b'{"analog": [0], "rate": 100, "period": "10ms"}',
    b'{"analog": [9], "rate": 100}',
    b'{"analog": [0], "rate": 100, "drive_table": "volts\\n1,2\\n"}',
    b'{"analog": [0], "rate": 100, "drive_table": 5}',
], ids=["malformed", "not-utf8", "not-an-object", "unknown-option", "fractional-samples", "flag-not-boolean",
        "rate-not-a-number", "rate-too-high", "rate-and-period", "no-channel-9", "bad-drive-table", "drive-table-not-a-text"])
def test_a_run_the_server_or_recorder_refuses_is_a_400_and_no_run(live_without_runs, body):
    live = live_without_runs
    status, answer = live.request("POST", "/api/runs", raw=body, headers={"Content-Type": "application/json"})
    assert status == 400 and answer["error"]
    assert live.request("GET", "/api/runs") == (200, [])


def test_a_refused_run_carries_the_recorder_s_own_message(live):
    status, answer = live.request("POST", "/api/runs", {"analog": "0-7", "rate": 200})
    assert status == 400
    assert answer["error"] == ("esao3-record: --rate 200: above the highest rate for these channels and outputs, "
                               "119.047 Hz (a sample takes 8400 us)")


@pytest.mark.parametrize("headers, status", [
    ({"Host": "attacker.example:{port}"}, 421),
    ({"Host": "127.0.0.1:1"}, 421),
    ({"Host": "localhost:{port}", "Origin": "http://attacker.example"}, 403),
    ({"Origin": "http://127.0.0.1:1"}, 403),
    ({"Origin": "null"}, 403),
])
def test_another_site_s_page_cannot_drive_it(live_without_runs, headers, status):
    live = live_without_runs
    headers = {name: value.format(port=live.port) for name, value in headers.items()}
    answered, answer = live.request("POST", "/api/runs", SHORT_RUN, headers=headers)
    assert answered == status and answer["error"]
    assert live.request("GET", "/api/runs") == (200, [])


def test_its_own_page_may_post(live):
    status, answer = live.request("POST", "/api/runs", SHORT_RUN, headers={"Origin": live.origin})
    assert status == 201
    finished(live, answer["id"])


def test_rename_stop_and_delete(live):
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "rate": 50})
    run_id = answer["id"]
    assert live.request("PATCH", f"/api/runs/{run_id}", {"name": "charge à 5 V"})[1]["name"] == "charge à 5 V"
    # Stopped once it has rows, however long a loaded machine takes to give the first.
    deadline = time.monotonic() + 60
    while (run := live.request("GET", f"/api/runs/{run_id}")[1])["rows"] < 3:
        assert time.monotonic() < deadline, run
        time.sleep(0.05)
    assert live.request("POST", f"/api/runs/{run_id}/stop")[0] == 200
    run = finished(live, run_id)
    assert run["status"] == 0 and run["rows"] > 0
    status, text = live.request("GET", f"/api/runs/{run_id}/csv")
    assert len(text.decode().splitlines()) == run["rows"] + 1
    assert live.request("DELETE", f"/api/runs/{run_id}")[0] == 204
    assert live.request("GET", "/api/runs") == (200, [])


def test_the_stream_sends_every_row_from_the_first(one_run, live):
    status, text = live.request("GET", "/api/runs/1/stream")
    text = text.decode()
    rows = [line for line in text.splitlines() if line.startswith("event: row")]
    assert len(rows) == 20 and text.rstrip().splitlines()[-2] == "event: end"


def stream_events(live, path, headers=None):
    """(event, id, data) of each event of a stream, to its end."""
    status, text = live.request("GET", path, headers=headers)
    events = []
    for block in text.decode().strip().split("\n\n"):
        fields = dict(line.split(": ", 1) for line in block.splitlines())
        events.append((fields["event"], fields.get("id"), json.loads(fields["data"])))
    return events


@pytest.mark.parametrize("last_id, first_row", [(None, 0), ("16", 17)])
def test_each_connection_of_the_stream_starts_with_the_header_and_the_whole_report(one_run, live, last_id,
                                                                                   first_row):
    events = stream_events(live, "/api/runs/1/stream", {"Last-Event-ID": last_id} if last_id else {})
    assert events[0] == ("header", None, ["time_s", "ea0_V"])
    assert [int(id_) for kind, id_, _ in events if kind == "row"] == list(range(first_row, 20))
    [report] = [data for kind, _, data in events if kind == "report"]
    assert report == one_run["report"] and report.startswith("esao3-record: 20 samples in ")
    assert events[-1][0] == "end"


def test_the_news_of_a_run_is_what_comes_after_it_is_asked_for():
    # A stream asks for the news, then sends what it has; what comes before
    # it waits (the recorder's end among it) must still wake it.
    async def asked_then_told():
        run = Run(1, {}, None, None, lambda: None)
        news = run.news()
        run._tell()
        await asyncio.wait_for(news.wait(), 10)
    asyncio.run(asked_then_told())


@pytest.mark.parametrize("accept, language", [
    (None, "fr"), ("fr-FR,fr;q=0.9", "fr"), ("en-US,en;q=0.9", "en"), ("de,en;q=0.5,fr;q=0.4", "en"),
    ("de,fr;q=0.5,en;q=0.4", "fr"), ("de", "fr"),
])
def test_the_page_speaks_french_unless_the_browser_asks_for_english(live, accept, language):
    status, page = live.request("GET", "/", headers={"Accept-Language": accept} if accept else {})
    assert f'<html lang="{language}">' in page.decode()


def test_a_run_waiting_for_its_trigger_stops_with_its_header_alone(live):
    # Input 0 reads 0 V on the bare virtual card: the trigger never fires.
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 50,
                                                        "trigger": "ea0:rising:0.5V"})
    assert status == 201
    time.sleep(0.5)
    assert live.request("GET", f"/api/runs/{answer['id']}")[1]["state"] == "recording"
    live.request("POST", f"/api/runs/{answer['id']}/stop")
    run = finished(live, answer["id"])
    # Stopped, the wait ends without the trigger, as at its timeout.
    assert (run["status"], run["rows"]) == (3, 0)
    assert "the trigger ea0:rising:0.5V did not fire" in run["report"]
    assert live.request("GET", f"/api/runs/{answer['id']}/csv")[1] == b"time_s,ea0_V\n"


def test_a_run_waiting_for_its_trigger_shows_what_it_waits_for_until_stopped(live):
    # Input 0 reads 0 V on the bare virtual card: the trigger never fires.
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "volts": True, "rate": 50,
                                                        "trigger": "ea0:rising:0.5V"})
    assert status == 201
    deadline = time.monotonic() + 60
    while (run := live.request("GET", f"/api/runs/{answer['id']}")[1])["waiting"] is None:
        assert time.monotonic() < deadline, run
        time.sleep(0.05)
    assert run["waiting"] == {"condition": "ea0:rising:0.5V", "values": {"ea0_V": 0.0}}
    assert run["report"] == ""
    live.request("POST", f"/api/runs/{answer['id']}/stop")
    run = finished(live, answer["id"])
    assert (run["status"], run["rows"], run["waiting"]) == (3, 0, None)
    assert "waiting" not in run["report"]


# A cart's flag, 2 cm wide, through two light gates 10 cm apart.
CART = """time_s,input,state
0.000000,eb3,1
0.010000,eb3,0
0.200000,eb4,1
0.210000,eb4,0
"""


@pytest.fixture
def edge_recorder(tmp_path):
    """A folder whose esao3-record writes CART, as the recorder writes an
    edge-mode recording."""
    folder = tmp_path / "programs"
    folder.mkdir()
    (tmp_path / "cart.csv").write_text(CART)
    recorder = folder / "esao3-record"
    recorder.write_text(f'#!/bin/sh\necho "esao3-record: resolution 3 us" >&2\ncat "{tmp_path / "cart.csv"}"\n')
    recorder.chmod(0o755)
    return str(folder)


@pytest.mark.parametrize("query, columns, rows, periods", [
    ("mode=gate&input=3&width=0.02", ["blocked_at_s", "blocked_s", "speed_m_s"], [[0.0, 0.01, 2.0]], None),
    ("mode=two_gates&first=eb3&second=4&distance=0.1",
     ["first_blocked_at_s", "second_blocked_at_s", "interval_s", "speed_m_s"], [[0.0, 0.2, 0.2, 0.5]], None),
    ("mode=two_gates&first=3&second=4&width=0.02",
     ["first_blocked_at_s", "second_blocked_at_s", "interval_s", "first_speed_m_s", "second_speed_m_s",
      "acceleration_m_s2"], [[0.0, 0.2, 0.2, 2.0, 2.0, 0.0]], None),
    # One blocking: no period yet, and neither a mean nor a deviation.
    ("mode=pulse&input=3", ["blocked_at_s", "period_s", "frequency_hz"], [], {"mean_s": None, "deviation_s": None}),
])
def test_the_light_gate_table_of_an_edge_mode_run(start_live, edge_recorder, query, columns, rows, periods):
    live = start_live([], programs=edge_recorder)
    status, answer = live.request("POST", "/api/runs", {"edges": True, "digital": "3,4"})
    assert status == 201
    finished(live, answer["id"])
    status, table = live.request("GET", f"/api/runs/{answer['id']}/gates?{query}")
    assert status == 200 and table["columns"] == columns
    assert [pytest.approx(row) for row in rows] == table["rows"]
    assert table.get("periods") == periods
    assert live.request("GET", f"/api/runs/{answer['id']}/csv")[1] == CART.encode()


def test_a_drive_table_is_sent_as_its_text(start_live):
    live = start_live(["wire analog-output -> analog 1"])
    status, answer = live.request("POST", "/api/runs", {"analog": [1], "volts": True, "rate": 100, "samples": 5,
                                                        "drive_table": "time_s,volts\n0,0.8\n"})
    assert status == 201, answer
    run = finished(live, answer["id"])
    assert run["status"] == 0
    # The output's volts are a column of the page too, as the recorder wrote them.
    assert run["columns"] == [{"name": "time_s", "unit": "s"}, {"name": "sa_V", "unit": "V"},
                              {"name": "ea1_V", "unit": "V"}]
    rows = live.request("GET", f"/api/runs/{answer['id']}/csv")[1].decode().splitlines()[1:]
    assert [row.split(",")[1:] for row in rows] == [["0.80000", "0.80000"]] * 5


# Accept-Language; the run's name, its report line, and the recorder's refusal of a count of 2,5
LANGUAGE_ANSWERS = [
    ("fr-FR,fr;q=0.9,en;q=0.8", "mesure 1", r"esao3-record: 20 points en [0-9]+,[0-9]{3} s, 0 en retard\n",
     "esao3-record: --samples '2,5': il faut un nombre entier à partir de 1"),
    ("en-GB,en;q=0.9,fr;q=0.8", "run 1", r"esao3-record: 20 samples in [0-9]+\.[0-9]{3} s, 0 late\n",
     "esao3-record: --samples '2,5': it must be a whole number from 1"),
    # A script that asks for no language gets the API's own.
    (None, "run 1", r"esao3-record: 20 samples in [0-9]+\.[0-9]{3} s, 0 late\n",
     "esao3-record: --samples '2,5': it must be a whole number from 1"),
]


@pytest.mark.parametrize("language, name, report, refusal", LANGUAGE_ANSWERS)
def test_runs_and_refusals_are_in_the_language_asked(live, language, name, report, refusal):
    headers = {"Accept-Language": language} if language else {}
    status, answer = live.request("POST", "/api/runs", {**SHORT_RUN, "samples": "2,5"}, headers=headers)
    assert (status, answer) == (400, {"error": refusal, "field": "samples"})
    assert live.request("GET", "/api/runs")[1] == []
    status, answer = live.request("POST", "/api/runs", SHORT_RUN, headers=headers)
    assert status == 201, answer
    run = finished(live, answer["id"])
    assert run["name"] == name
    assert re.fullmatch(report, run["report"]), run["report"]


def test_the_page_s_words_come_from_the_catalog_in_the_browser_s_language(live_without_runs):
    status, french = live_without_runs.request("GET", "/page/words.js", headers={"Accept-Language": "fr"})
    assert status == 200
    translations = json.loads(french.decode().split("const TRANSLATIONS = ", 1)[1].rstrip(";\n"))
    assert translations["Start"] == "Démarrer" and translations["trigger\x04rising"] == "montant"
    assert translations["run {number}"] == "mesure {number}"
    status, english = live_without_runs.request("GET", "/page/words.js", headers={"Accept-Language": "en"})
    assert english.decode() == '"use strict";\nconst TRANSLATIONS = {};\n'
