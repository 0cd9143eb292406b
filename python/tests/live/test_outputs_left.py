"""However a recording ends, by its reader gone, a signal, or its server
killed or hung up, the card's outputs are left as --leave says: the virtual
card's access log shows what was written to them last."""

import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest

from live_server import LiveServer

OPTIONS = {"analog": [0], "rate": 100, "drive": "constant 5", "drive_digital": "2 step at 0s"}
COMMAND_LINE = ["--analog", "0", "--rate", "100", "--drive", "constant 5", "--drive-digital", "2 step at 0s"]
# Input 0 reads 0 on a bare card: this trigger never fires, and the outputs are driven while it waits.
NEVER_FIRES = "ea0:rising:500"
# The analog output's code (5 V is code 125) and digital output 2's state.
LEFT = {"off": (0x00, 0), "keep": (0x7D, 1)}
DRIVEN_ROWS = 3


def outputs_left(log, digital_output_port):
    analog = digital = None
    for line in pathlib.Path(log).read_text().splitlines():
        _, access, *transfer = line.split()
        if access == "write" and int(transfer[0], 16) == 0x310:
            analog = int(transfer[1], 16)
        if access == "write" and int(transfer[0], 16) == digital_output_port:
            digital = int(transfer[1], 16) >> 4 & 1  # output 2 is bit 4 of the register
    return analog, digital


def wait_for_driven_rows(log):
    deadline = time.monotonic() + 30
    while pathlib.Path(log).read_text().count(" write 0x0310 ") < DRIVEN_ROWS:
        assert time.monotonic() < deadline, "the recorder drives nothing"
        time.sleep(0.01)


def recorder_ended(tmp_path, port, ending, arguments):
    """Runs esao3-record on a card of its own and ends it so; its exit status."""
    log, status = tmp_path / "log", tmp_path / "status"
    command = " ".join(f"'{argument}'" for argument in [shutil.which("esao3-record"), *arguments])
    if ending == "reader gone":
        script = f"{{ {command}; echo $? >{status}; }} | head -1 >/dev/null"
    else:
        script = (f"{command} >/dev/null 2>&1 & pid=$!\n"
                  f"n=0; while [ $(grep -c ' write 0x0310 ' \"$ESAO3_SIM/log\") -lt {DRIVEN_ROWS} ] && "
                  "[ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done\n"
                  f"kill -{ending} $pid; wait $pid; echo $? >{status}\n")
    subprocess.run([shutil.which("esao3-sim"), "--digital-output-port", hex(port), "--log", str(log), "--",
                    "/bin/sh", "-c", script], check=True, timeout=60)
    return log, int(status.read_text())


def server_ended(tmp_path, port, ending, options):
    """Starts the recording from esao3-live and ends the server so."""
    log = tmp_path / "log"
    server = LiveServer(tmp_path, sim_options=("--log", str(log), "--digital-output-port", hex(port)),
                        kept_card=True)
    try:
        status, answer = server.request("POST", "/api/runs", options)
        assert status == 201, answer
        wait_for_driven_rows(log)
        os.kill(server.server_pid(), signal.SIGKILL if ending == "server killed" else signal.SIGHUP)
        server.process.wait(timeout=30)
    finally:
        server.close()
    return log


ENDINGS = [("reader gone", False)] + [(ending, waiting) for ending in ("HUP", "TERM", "INT", "server killed",
                                                                       "server hung up")
                                      for waiting in (False, True)]


@pytest.mark.parametrize("leave", ["off", "keep"])
@pytest.mark.parametrize("ending, waiting", ENDINGS,
                         ids=[f"{ending}{', trigger waiting' if waiting else ''}" for ending, waiting in ENDINGS])
def test_the_outputs_are_left_as_asked_however_the_recording_ends(tmp_path, digital_output_port, ending, waiting,
                                                                  leave):
    if ending.startswith("server"):
        options = {**OPTIONS, "leave": leave, **({"trigger": NEVER_FIRES} if waiting else {})}
        log = server_ended(tmp_path, digital_output_port, ending, options)
    else:
        arguments = [*COMMAND_LINE, "--leave", leave, *(["--trigger", NEVER_FIRES] if waiting else [])]
        log, status = recorder_ended(tmp_path, digital_output_port, ending, arguments)
        # A stop in the trigger's wait ends it without the trigger.
        assert status == (3 if waiting else 0)
    assert outputs_left(log, digital_output_port) == LEFT[leave]
