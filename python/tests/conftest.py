import os
import pathlib
import time

import matplotlib
import pytest

# pyplot's figures drawn without a display, whatever the desktop running the tests.
matplotlib.use("Agg")


class VirtualCard:
    """The control files of the esao3-sim that the tests run under."""

    def __init__(self, directory):
        self.directory = pathlib.Path(directory)

    def write(self, name, value):
        (self.directory / name).write_text(f"{value}\n")

    def read(self, name):
        return (self.directory / name).read_text().strip()

    def set_analog(self, n, count):
        self.write(f"analog{n}", count)

    def set_digital_inputs(self, bits):
        self.write("digital_inputs", f"0x{bits:04X}")

    def log_from(self, offset):
        """The access log from byte offset on, and the offset of its end."""
        with open(self.directory / "log", "rb") as log:
            log.seek(offset)
            text = log.read()
        return text.decode(), offset + len(text)

    def wait_for_reads(self, port, offset, count=1, timeout=10):
        """Waits for count reads of port logged past offset; returns the log's end."""
        deadline = time.monotonic() + timeout
        seen = 0
        while time.monotonic() < deadline:
            text, offset = self.log_from(offset)
            seen += text.count(f" read 0x{port:04X} ")
            if seen >= count:
                return offset
            time.sleep(0.005)
        raise TimeoutError(f"not {count} reads of port 0x{port:04X} within {timeout} s")

    def add_fault(self, fault):
        self.write("faults", fault)

    def clear_faults(self):
        self.write("faults", "")


@pytest.fixture
def card():
    directory = os.environ.get("ESAO3_SIM")
    if not directory:
        pytest.fail("the tests run under esao3-sim: esao3-sim -- /usr/bin/python3 -m pytest ...")
    virtual = VirtualCard(directory)
    virtual.clear_faults()
    yield virtual
    virtual.clear_faults()


@pytest.fixture
def digital_output_port():
    """The digital-output port brenval was built with, None for none."""
    port = os.environ.get("ESAO3_DIGITAL_OUTPUT_PORT", "")
    return int(port, 0) if port else None
