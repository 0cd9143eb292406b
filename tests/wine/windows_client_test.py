#!/usr/bin/python3
"""The Windows example client, built with mingw-w64, starts brenvalfile under Debian's Wine on
the virtual card and reads its line: in a 32-bit prefix with wine32, as on a 32-bit lab PC,
and in a 64-bit one with wine64.

Usage: windows_client_test.py SOURCE_DIR SIM BRENVALFILE WORK_DIR
Exit status 77 (skipped) where neither Wine nor mingw-w64 is installed."""

import os
import shutil
import subprocess
import sys
import tempfile

source, sim, brenvalfile, work = sys.argv[1:5]
client_source = os.path.join(source, "examples/windows-client/esao3-client.c")

# Wine's loader, the prefix's architecture and the compiler of the client for it.
ARCHITECTURES = [
    ("wine32", "/usr/lib/wine/wine", "win32", "i686-w64-mingw32-gcc"),
    ("wine64", "/usr/lib/wine/wine64", "win64", "x86_64-w64-mingw32-gcc"),
]

# command, the card's options, the line, the analog output's code afterwards ("" : not looked at)
CASES = [
    (["titre"], [], "ESAO3 (et ESAO4 ?)\n", ""),
    (["ea", "0"], ["--analog", "0=512"], "512\n", ""),
    (["sad", "0", "2.5"], [], "   2.50000\n", "0x3E"),
]

failures = []


def check(what, actual, expected):
    if actual != expected:
        failures.append(f"{what}: {actual!r}, expected {expected!r}")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run(environment, command, timeout=60):
    return subprocess.run(command, env=environment, capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


def client_run(environment, wine, client, driver, cwd, folder, words, card=(), limit=5000):
    """The client's outcome on a card of its own, and the analog output's code after it.
    driver: the path the client starts, as a Windows program names it."""
    code_file = os.path.join(cwd, "analog_output")
    script = '"$@"; status=$?; cat "$ESAO3_SIM/analog_output" > "$CODE"; exit $status'
    command = [sim, "run", *card, "--", "sh", "-c", script, "sh",
               wine, client, driver, folder, str(limit), *words]
    outcome = subprocess.run(command, env={**environment, "CODE": code_file}, cwd=cwd,
                             capture_output=True, text=True, timeout=60,
                             stdin=subprocess.DEVNULL)
    with open(code_file) as file:
        return outcome, file.read().strip()


def result_file(folder):
    path = os.path.join(folder, "fdll32.txt")
    if not os.path.exists(path):
        return None
    with open(path, newline="") as file:  # the bytes as written, a carriage return would show
        return file.read()


def test_architecture(name, wine, arch, compiler, root):
    environment = {"PATH": "/usr/bin:/bin", "HOME": root, "WINEDEBUG": "-all",
                   "WINEPREFIX": os.path.join(root, "prefix"), "WINEARCH": arch,
                   "LOCPATH": os.environ.get("LOCPATH", "")}
    client = os.path.join(root, "esao3-client.exe")
    built = run(environment, [compiler, "-O2", "-Wall", "-Wextra", "-Werror", "-o", client,
                              client_source])
    if built.returncode != 0:
        failures.append(f"{name}: the client does not build:\n{built.stderr}")
        return
    # The first start of a prefix takes its time: once for every case.
    made = run(environment, [wine, "wineboot", "--init"], timeout=240)
    run(environment, ["/usr/lib/wine/wineserver", "-w"], timeout=120)
    if made.returncode != 0:
        failures.append(f"{name}: wineboot fails:\n{made.stderr}")
        return

    # The driver and the client in one folder: the file lands there.
    driver_folder = os.path.join(root, "driver")
    os.makedirs(driver_folder)
    driver = shutil.copy(brenvalfile, driver_folder)
    for words, card, line, code in CASES:
        what = f"{name} {' '.join(words)}"
        outcome, analog_output = client_run(environment, wine, client, windows_path(driver),
                                            driver_folder, ".", words, card)
        check(f"{what}: status", outcome.returncode, 0)
        check(f"{what}: the client's line", outcome.stdout, line)
        check(f"{what}: the file", result_file(driver_folder), line)
        if code:
            check(f"{what}: the analog output", analog_output, code)

    # A bad number: the run fails, the file stays empty, and the client gives up in time.
    outcome, _ = client_run(environment, wine, client, windows_path(driver), driver_folder, ".",
                            ["ea", "abc"], limit=1000)
    check(f"{name} ea abc: status", outcome.returncode, 1)
    check(f"{name} ea abc: the client's line", outcome.stdout, "")
    check(f"{name} ea abc: the file", result_file(driver_folder), "")
    if "no line in" not in outcome.stderr:
        failures.append(f"{name} ea abc: no time-out told: {outcome.stderr!r}")

    # The client in another folder: the file lands in the client's folder, not the driver's,
    # unless the client names the driver's as the one to run it in.
    client_folder = os.path.join(root, "client")
    os.makedirs(client_folder)
    for folder, lands, stays_empty in [(".", client_folder, driver_folder),
                                       (windows_path(driver_folder), driver_folder, client_folder)]:
        what = f"{name} run in {folder}"
        for path in (lands, stays_empty):
            if os.path.exists(os.path.join(path, "fdll32.txt")):
                os.unlink(os.path.join(path, "fdll32.txt"))
        outcome, _ = client_run(environment, wine, client, windows_path(driver), client_folder,
                                folder, ["titre"])
        check(f"{what}: the client's line", outcome.stdout, "ESAO3 (et ESAO4 ?)\n")
        check(f"{what}: the file where it lands", result_file(lands), "ESAO3 (et ESAO4 ?)\n")
        check(f"{what}: the other folder", result_file(stays_empty), None)

    # Wine hands the path on as the Windows program wrote it: with a "/" in it, the file goes to
    # that path's folder, taken from the current one; without, to the current folder.
    # the path, the client's status, where the line lands (None: nowhere)
    title = "ESAO3 (et ESAO4 ?)\n"
    path_forms = [
        (windows_path(driver), 0, client_folder),
        ("..\\driver\\brenvalfile", 0, client_folder),
        (driver, 1, driver_folder),  # a Linux path: beside the driver, which the client does not watch
        ("../driver/brenvalfile", 1, driver_folder),
        ("Z:" + driver, 1, None),  # a folder "Z:" below the current one, which does not exist
        ("~/driver/brenvalfile", 2, None),  # Wine does not expand it, and finds no such program
    ]
    for path, status, lands in path_forms:
        what = f"{name} started as {path}"
        for folder in (client_folder, driver_folder):
            if os.path.exists(os.path.join(folder, "fdll32.txt")):
                os.unlink(os.path.join(folder, "fdll32.txt"))
        outcome, _ = client_run({**environment, "HOME": root}, wine, client, path, client_folder,
                                ".", ["titre"], limit=1000)
        check(f"{what}: status", outcome.returncode, status)
        check(f"{what}: the client's line", outcome.stdout, title if status == 0 else "")
        for folder in (client_folder, driver_folder):
            check(f"{what}: the file in {folder}", result_file(folder) == title, folder == lands)

    run(environment, ["/usr/lib/wine/wineserver", "-k"], timeout=60)


def main():
    available = [a for a in ARCHITECTURES if os.access(a[1], os.X_OK) and shutil.which(a[3])]
    if not available:
        print("skipped: neither Wine (wine32:i386 or wine64) with mingw-w64 is installed "
              "(scripts/install-dependencies installs them)")
        return 77
    for name, *_ in set(ARCHITECTURES) - set(available):
        print(f"{name} or its mingw-w64 compiler is not installed: only the others run")
    os.makedirs(work, exist_ok=True)
    for architecture in available:
        with tempfile.TemporaryDirectory(dir=work) as root:
            test_architecture(*architecture, root)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


sys.exit(main())
