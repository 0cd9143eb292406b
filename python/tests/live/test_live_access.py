"""Who may use the server: the account that started it, through the address
it printed, from its own page; and one run at a time."""

import grp
import http.client
import json
import os
import pathlib
import pwd
import socket
import stat
import subprocess
import urllib.request

import pytest

from esao3.live.server import connection_owner
from live_server import SHORT_RUN, LiveServer, finished

# Every route of the server, each with a body it would take.
ROUTES = [
    ("GET", "/", None),
    ("GET", "/page/live.js", None),
    ("GET", "/dygraphs/dygraph.min.js", None),
    ("GET", "/api/runs", None),
    ("POST", "/api/runs", {"drive": "constant 7.5", "drive_digital": "3 step at 0s", "leave": "keep",
                           "analog": [0], "rate": 10, "samples": 3}),
    ("GET", "/api/runs/1", None),
    ("PATCH", "/api/runs/1", {"name": "theirs"}),
    ("DELETE", "/api/runs/1", None),
    ("POST", "/api/runs/1/stop", None),
    ("GET", "/api/runs/1/csv", None),
    ("GET", "/api/runs/1/data", None),
    ("GET", "/api/runs/1/stream", None),
    ("POST", "/api/runs/1/columns", {"name": "mV", "unit": "mV", "formula": "1000 * ea0_V"}),
    ("GET", "/api/runs/1/gates?mode=pulse&input=0", None),
    ("POST", "/api/fit", {"run": 1, "x": "time_s", "y": "ea0_V", "model": "affine"}),
]


@pytest.fixture
def counting_recorder(tmp_path):
    """A folder whose esao3-record is the build's, after adding a line to
    starts for each time it is started."""
    folder = tmp_path / "programs"
    folder.mkdir()
    recorder = folder / "esao3-record"
    recorder.write_text(f'#!/bin/sh\necho "$$" >> "{tmp_path / "starts"}"\nexec "{_recorder()}" "$@"\n')
    recorder.chmod(0o755)
    return folder, tmp_path / "starts"


def _recorder():
    return os.path.join(os.environ["ESAO3_PROGRAMS"], "esao3-record")


def _view(live):
    """What the owner sees of the server: the runs, and the first run's CSV."""
    runs = live.request("GET", "/api/runs")
    return runs, live.request("GET", "/api/runs/1/csv") if runs[1] else None


def _has_account(uid):
    try:
        pwd.getpwuid(uid)
    except KeyError:
        return False
    return True


@pytest.fixture
def other_account():
    """Another account: a uid that no account of this machine's has, in no
    group but nogroup. Only its number matters to the kernel; making it a
    name would change the machine's account files, which the packaging
    tests beside these check are left as they were."""
    if os.geteuid() != 0:
        pytest.skip("running as another account takes root (the tests run as root in CI)")
    return next(uid for uid in range(61000, 62000) if not _has_account(uid)), grp.getgrnam("nogroup").gr_gid


# Run as the other account: each request, with the owner's own cookie, and its status.
CLIENT = """
import http.client, json, sys
port, cookie, routes = int(sys.argv[1]), sys.argv[2], json.loads(sys.argv[3])
statuses = []
for method, path, body in routes:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request(method, path, body=None if body is None else json.dumps(body),
                       headers={"Cookie": cookie})
    statuses.append(connection.getresponse().status)
    connection.close()
print(json.dumps(statuses))
"""


def test_another_account_is_refused_on_every_route_even_with_the_cookie(start_live, counting_recorder,
                                                                          other_account):
    programs, starts = counting_recorder
    live = start_live([], programs=str(programs))
    status, answer = live.request("POST", "/api/runs", SHORT_RUN)
    assert status == 201
    finished(live, answer["id"])
    live.request("PATCH", "/api/runs/1", {"name": "mine"})
    before = _view(live)
    uid, gid = other_account
    answered = subprocess.run(["/usr/bin/python3", "-c", CLIENT, str(live.port), live.cookie, json.dumps(ROUTES)],
                              user=uid, group=gid, extra_groups=[], cwd="/", capture_output=True, text=True,
                              timeout=120)
    assert answered.returncode == 0, answered.stderr
    assert json.loads(answered.stdout) == [403] * len(ROUTES)
    assert _view(live) == before
    assert len(starts.read_text().splitlines()) == 1


HOLDER = "import socket, sys, time; s = socket.create_connection(('127.0.0.1', int(sys.argv[1]))); " \
         "print(s.getsockname()[1], flush=True); time.sleep(30)"


@pytest.mark.parametrize("caller", ["mine", "another-account", "closed", "no-such-socket"])
def test_the_caller_s_account_from_the_kernel_s_table_of_sockets(caller, request):
    with socket.create_server(("127.0.0.1", 0)) as listener:
        server = listener.getsockname()
        holder, owner = None, None
        if caller == "another-account":
            uid, gid = request.getfixturevalue("other_account")
            holder = subprocess.Popen(["/usr/bin/python3", "-c", HOLDER, str(server[1])], user=uid, group=gid,
                                      extra_groups=[], cwd="/", stdout=subprocess.PIPE, text=True)
            end, owner = ("127.0.0.1", int(holder.stdout.readline())), uid
        elif caller == "no-such-socket":
            end = ("127.0.0.1", 1)
        else:
            connection = socket.create_connection(server)
            end, owner = connection.getsockname(), os.geteuid()
        accepted = None if caller == "no-such-socket" else listener.accept()[0]
        if caller == "closed":
            # The kernel keeps the closed end a while, no longer as its owner's.
            connection.close()
            owner = None
        try:
            assert connection_owner(end, server) == owner
        finally:
            if accepted:
                accepted.close()
            if holder:
                holder.kill()
                holder.wait()
            elif caller == "mine":
                connection.close()


def _no_cookies():
    return urllib.request.build_opener()


@pytest.mark.parametrize("method, path, body", ROUTES)
@pytest.mark.parametrize("credential", ["none", "wrong-token", "wrong-cookie", "another-port-s-cookie"])
def test_without_the_token_or_its_cookie_every_route_is_refused(live_with_a_run, method, path, body, credential):
    live = live_with_a_run
    before = _view(live)
    headers = {}
    if credential == "wrong-token":
        path += ("&" if "?" in path else "?") + "token=" + live.token[:-1] + "x"
    elif credential == "wrong-cookie":
        headers["Cookie"] = f"esao3_live_{live.port}={live.token[:-1]}x"
    elif credential == "another-port-s-cookie":
        headers["Cookie"] = f"esao3_live_{live.port + 1}={live.token}"
    status, answer = live.request(method, path, body, headers=headers, opener=_no_cookies())
    assert status == 403 and answer["error"]
    assert _view(live) == before


def test_the_token_in_the_address_sets_the_cookie_and_leaves_the_address(live):
    connection = http.client.HTTPConnection("127.0.0.1", live.port, timeout=60)
    connection.request("GET", "/?token=" + live.token)
    response = connection.getresponse()
    assert (response.status, response.getheader("Location")) == (303, "/")
    cookie = response.getheader("Set-Cookie")
    assert cookie.startswith(f"{live.cookie};")
    assert {part.strip().lower() for part in cookie.split(";")[1:]} == {"httponly", "path=/", "samesite=strict"}
    connection.close()
    status, page = live.request("GET", "/", headers={"Cookie": live.cookie}, opener=_no_cookies())
    assert status == 200 and b"<html" in page


@pytest.mark.parametrize("method, path, body", [
    ("POST", "/api/runs", SHORT_RUN),
    ("PATCH", "/api/runs/1", {"name": "theirs"}),
    ("DELETE", "/api/runs/1", None),
    ("POST", "/api/runs/1/stop", None),
    ("POST", "/api/runs/1/columns", {"name": "mV", "unit": "mV", "formula": "1000 * ea0_V"}),
])
def test_a_change_from_another_site_s_page_is_refused(live_with_a_run, method, path, body):
    live = live_with_a_run
    before = _view(live)
    status, answer = live.request(method, path, body, headers={"Origin": "http://attacker.example"})
    assert status == 403 and answer["error"] == "a request from http://attacker.example may not change anything here"
    assert _view(live) == before


def test_on_port_80_the_host_is_as_a_browser_writes_it(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("port 80 takes root (the tests run as root in CI)")
    with socket.socket() as probe:
        # As the server binds: past the connections of an earlier server that wait out their end.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", 80))
        except OSError as error:
            pytest.skip(f"port 80 is taken here: {error.strerror}")
    live = LiveServer(tmp_path, port=80)
    try:
        for host, status in (("127.0.0.1", 200), ("localhost", 200), ("127.0.0.1:80", 200),
                             ("attacker.example", 421)):
            assert live.request("GET", "/api/runs", headers={"Host": host})[0] == status, host
        assert live.request("POST", "/api/runs", SHORT_RUN, headers={"Origin": "http://127.0.0.1"})[0] == 201
    finally:
        live.close()


def test_a_second_run_while_one_records_is_refused(live):
    status, answer = live.request("POST", "/api/runs", {"analog": [0], "rate": 50})
    assert status == 201
    status, refused = live.request("POST", "/api/runs", SHORT_RUN)
    assert (status, refused) == (409, {"error": "a run is recording: stop it before starting another"})
    assert [run["id"] for run in live.request("GET", "/api/runs")[1]] == [answer["id"]]
    live.request("POST", f"/api/runs/{answer['id']}/stop")
    finished(live, answer["id"])
    assert live.request("POST", "/api/runs", SHORT_RUN)[0] == 201


CARD_IN_USE = "esao3-record: the card is in use by process 4242 (esao3-record)"


def test_a_card_held_by_another_process_is_a_409_with_the_recorder_s_message(start_live, tmp_path):
    folder = tmp_path / "programs"
    folder.mkdir()
    (folder / "esao3-record").write_text(f'#!/bin/sh\necho "{CARD_IN_USE}" >&2\nexit 2\n')
    (folder / "esao3-record").chmod(0o755)
    live = start_live([], programs=str(folder))
    assert live.request("POST", "/api/runs", SHORT_RUN) == (409, {"error": CARD_IN_USE})
    assert live.request("GET", "/api/runs") == (200, [])


def _ended(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0] == "Z"
    except FileNotFoundError:
        return True


@pytest.mark.parametrize("options", [
    {"analog": [0], "rate": 50},
    {"analog": [0], "volts": True, "rate": 50, "trigger": "ea0:rising:0.5V"},  # waits: input 0 reads 0 V
], ids=["recording", "waiting-for-its-trigger"])
def test_deleting_a_running_run_ends_its_recorder(start_live, counting_recorder, options):
    programs, starts = counting_recorder
    live = start_live([], programs=str(programs))
    status, answer = live.request("POST", "/api/runs", options)
    assert status == 201
    [pid] = starts.read_text().split()
    assert not _ended(pid)
    assert live.request("DELETE", f"/api/runs/{answer['id']}")[0] == 204
    assert _ended(pid)
    assert live.request("POST", "/api/runs", SHORT_RUN)[0] == 201


@pytest.mark.parametrize("unit, status", [
    ("<b id=x>", 400),
    ("<img src=x onerror=alert(1)>", 400),
    ("V&amp;", 400),
    ('"V"', 400),
    ("mV\u202e", 400),
    ("a" * 21, 400),
    ("", 201),
    ("mV", 201),
    ("µA", 201),
    ("kΩ", 201),
    ("°C", 201),
    ("m/s²", 201),
    ("m.s^-2", 201),
    ("N·m", 201),
    ("% (V*s)", 201),
    ("м³", 201),
])
def test_a_unit_is_text_of_a_few_signs(live_with_a_run, unit, status):
    live = live_with_a_run
    name = f"c{abs(hash(unit))}"
    answered, answer = live.request("POST", "/api/runs/1/columns", {"name": name, "unit": unit, "formula": "ea0_V"})
    assert answered == status, answer
    units = {c["name"]: c["unit"] for c in live.request("GET", "/api/runs/1")[1]["columns"]}
    assert units.get(name) == (unit if status == 201 else None)


def test_the_address_is_kept_for_the_account_s_scripts_while_it_runs(tmp_path):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    live = LiveServer(tmp_path, environment={"XDG_RUNTIME_DIR": str(runtime)})
    kept = runtime / f"esao3-live-{live.port}"
    try:
        assert kept.read_text() == live.url + "\n"
        assert stat.S_IMODE(kept.stat().st_mode) == 0o600 and kept.stat().st_uid == os.geteuid()
    finally:
        live.close()
    assert not kept.exists()


def test_a_link_left_at_the_address_file_is_not_followed(tmp_path):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    target = tmp_path / "target"
    target.write_text("untouched\n")
    # A port found free, for the server to take, with a link at its address file.
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    (runtime / f"esao3-live-{port}").symlink_to(target)
    live = LiveServer(tmp_path, environment={"XDG_RUNTIME_DIR": str(runtime)}, port=port)
    try:
        kept = runtime / f"esao3-live-{port}"
        assert not kept.is_symlink() and kept.read_text() == live.url + "\n"
        assert target.read_text() == "untouched\n"
    finally:
        live.close()


@pytest.mark.parametrize("runtime, message", [
    (None, "esao3-live: no XDG_RUNTIME_DIR: the address is kept in no file for scripts\n"),
    ("open", "esao3-live: cannot keep the address in {runtime}/esao3-live-{port}: "
             "{runtime} is open to other accounts\n"),
])
def test_without_a_runtime_folder_of_its_own_it_says_so_and_serves(tmp_path, runtime, message):
    folder = tmp_path / "runtime"
    folder.mkdir(mode=0o755)
    environment = {"XDG_RUNTIME_DIR": "" if runtime is None else str(folder)}
    errors = tmp_path / "errors"
    live = LiveServer(tmp_path, environment=environment, errors=errors)
    try:
        assert live.request("GET", "/api/runs") == (200, [])
        assert errors.read_text() == message.format(runtime=folder, port=live.port)
        assert list(folder.iterdir()) == []
    finally:
        live.close()
