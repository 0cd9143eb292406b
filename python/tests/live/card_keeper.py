"""card_keeper.py COMMAND...: runs the command, then waits for every process
it leaves behind, so that the virtual card it runs on stays until the last of
them has ended: a recorder whose server was killed still finds the card to
leave its outputs on."""

import ctypes
import os
import sys

PR_SET_CHILD_SUBREAPER = 36

# Orphans become this process's children, not init's.
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
command = os.fork()
if command == 0:
    os.execv(sys.argv[1], sys.argv[1:])
status = 1
while True:
    try:
        pid, wait_status = os.wait()
    except ChildProcessError:
        break
    if pid == command:
        status = os.waitstatus_to_exitcode(wait_status)
sys.exit(status if status >= 0 else 128 - status)
