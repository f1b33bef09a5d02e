# SPDX-License-Identifier: Apache-2.0
"""Simulated devices for the module's tests: flashgate-sim processes on 127.0.19.N, each test on
addresses of its own, stopped when the test ends."""

import os
import subprocess
import time

import pytest

SIM = os.environ.get("FLASHGATE_SIM_BIN", "flashgate-sim")
FLASHGATE = os.environ.get("FLASHGATE_BIN", "flashgate")
SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "kt84link-demo.hex")


def address(host):
    return "127.0.19.{}".format(host)


class Sims:
    def __init__(self, folder):
        self.folder = folder
        self.running = []

    def start(self, host, *options, boot_delay_ms=50):
        """A simulated device on 127.0.19.host; its requests are logged to the file it returns."""
        log = os.path.join(self.folder, "requests-{}.log".format(host))
        process = subprocess.Popen([SIM, "--address", address(host), "--boot-delay", str(boot_delay_ms), "--request-log",
                                    log] + list(options), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.running.append(process)
        time.sleep(0.3)  # bound before the first request arrives
        return log

    def stop(self):
        for process in self.running:
            process.terminate()
        for process in self.running:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=5)
        self.running = []


@pytest.fixture
def sims(tmp_path):
    running = Sims(str(tmp_path))
    yield running
    running.stop()


@pytest.fixture
def firmware():
    return os.path.abspath(SAMPLE)
