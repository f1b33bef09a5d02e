# SPDX-License-Identifier: Apache-2.0
"""An end-of-line test station's fixtures: the unit under test (here a simulated KT84LINK on a
loopback address, started for each test; at a real station, the fixture that powers the unit
and gives its address) and the station's history file."""

import os
import shutil
import subprocess
import time

import pytest

# The simulator the suite built, else the one installed with the flashgate package.
SIM = os.environ.get("FLASHGATE_SIM_BIN") or shutil.which("flashgate-sim") or "flashgate-sim"
HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture
def unit_address():
    """The unit on the fixture: a simulated device that boots in 50 ms, on 127.0.20.1."""
    address = "127.0.20.1"
    device = subprocess.Popen([SIM, "--address", address, "--boot-delay", "50"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    yield address
    device.terminate()
    device.wait(timeout=5)


@pytest.fixture
def firmware():
    """The release under test: the sample firmware that comes with Flashgate."""
    for path in (os.path.join(HERE, "..", "kt84link-demo.hex"), "/usr/share/doc/flashgate/examples/kt84link-demo.hex"):
        if os.path.exists(path):
            return os.path.abspath(path)
    pytest.skip("no sample firmware here")


@pytest.fixture
def station_history(tmp_path):
    return str(tmp_path / "history.sqlite")
