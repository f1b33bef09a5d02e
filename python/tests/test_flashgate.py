# SPDX-License-Identifier: Apache-2.0
"""flashgate in Python against simulated devices: the same results as the command line, many
units, failures as results, refusals as exceptions, Ctrl-C, and other threads running."""

import json
import os
import signal
import sqlite3
import subprocess
import threading
import time

import pytest

import flashgate
from conftest import FLASHGATE, address

# What differs between two runs of the same request, however alike: when, and how long.
VARYING = {"time", "elapsed_s", "resends", "early_resends", "lost"}


def history_rows(path):
    with sqlite3.connect(path) as db:
        return db.execute("SELECT state, outcome, unit FROM runs ORDER BY id").fetchall()


def test_one_unit_gives_the_command_lines_result_fields(sims, firmware, tmp_path):
    sims.start(1)
    events = []
    history = str(tmp_path / "history.sqlite")
    result = flashgate.program(firmware, device=address(1), unit="SN-P1", history=history, on_event=events.append)
    assert result.outcome == "verified" and result.ok, result.reason
    cli = subprocess.run([FLASHGATE, "program", firmware, "--device", address(1), "--unit", "SN-P1", "--history",
                          history, "--json", "--no-progress"], capture_output=True, text=True, timeout=120)
    assert cli.returncode == 0, cli.stderr
    line = json.loads(cli.stdout.strip().splitlines()[-1])
    mine = result.as_dict()
    assert set(mine) == set(line)
    assert {k: v for k, v in mine.items() if k not in VARYING} == {k: v for k, v in line.items() if k not in VARYING}
    kinds = [event["event"] for event in events]
    assert kinds[0] == "start" and kinds[-1] == "result"
    assert {"log", "phase", "progress"} <= set(kinds)
    assert events[-1] == {**events[-1], "outcome": "verified", "device": address(1)}
    # One row a run, started before anything was sent and ended after: both runs, ended.
    assert history_rows(history) == [("ended", "verified", "SN-P1"), ("ended", "verified", "SN-P1")]


def test_many_units_give_one_result_each_in_order(sims, firmware, tmp_path):
    sims.start(2)
    sims.start(3)
    results = flashgate.program(firmware, devices=[(address(2), "SN-P2"), address(3)], no_history=True, jobs=2)
    assert [(r.device, r.unit, r.outcome) for r in results] == [(address(2), "SN-P2", "verified"),
                                                                (address(3), None, "verified")]


def test_a_unit_that_never_answers_is_a_result(firmware, tmp_path):
    history = str(tmp_path / "history.sqlite")
    result = flashgate.program(firmware, device=address(9), unit="SN-P9", history=history, boot_wait=0.5)
    assert result.outcome == "no_response" and result.exit_code == 2 and not result.ok
    assert result.reason == "no response from the device at " + address(9)
    assert history_rows(history) == [("ended", "no_response", "SN-P9")]


def test_a_missing_file_raises_and_sends_nothing(sims, tmp_path):
    log = sims.start(4)
    with pytest.raises(flashgate.FileError) as refused:
        flashgate.program(str(tmp_path / "missing.hex"), device=address(4), no_history=True)
    assert "missing.hex" in str(refused.value) and refused.value.kind == "file"
    with pytest.raises(flashgate.UsageError):
        flashgate.program(str(tmp_path / "missing.hex"), device="300.0.0.1")
    with pytest.raises(flashgate.UsageError):
        flashgate.program(str(tmp_path / "missing.hex"), device=address(4), retries=5000)
    sims.stop()
    assert open(log).read() == ""


def test_a_busy_unit_is_a_result(sims, firmware):
    sims.start(5, boot_delay_ms=3000)
    holder = subprocess.Popen([FLASHGATE, "program", firmware, "--device", address(5), "--no-history", "-q"])
    try:
        time.sleep(0.5)
        result = flashgate.program(firmware, device=address(5), no_history=True)
        assert result.outcome == "busy" and result.exit_code == 6
        assert "is being flashed by flashgate program" in result.reason
    finally:
        assert holder.wait(timeout=60) == 0


def test_ctrl_c_stops_the_run_records_it_and_lets_the_unit_go(sims, firmware, tmp_path):
    history = str(tmp_path / "history.sqlite")
    sims.start(6, "--no-boot-loader")
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    with pytest.raises(flashgate.Interrupted) as stopped:
        flashgate.program(firmware, device=address(6), unit="SN-P6", history=history, boot_wait=30)
    took = time.monotonic() - started
    assert isinstance(stopped.value, KeyboardInterrupt)
    assert took < 5, took
    [result] = stopped.value.results
    assert result.outcome == "interrupted"
    assert "waiting for the boot loader" in result.reason
    assert history_rows(history) == [("ended", "interrupted", "SN-P6")]
    again = flashgate.reset(device=address(6), no_history=True)
    assert again.outcome == "reset_sent", "the unit's lock was let go"


def test_other_threads_run_while_a_run_waits(tmp_path):
    counted = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            counted[0] += 1
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = counted[0]
        result = flashgate.info(device=address(10), boot_wait=1)
        after = counted[0]
    finally:
        done.set()
        counter.join()
    assert result.outcome == "no_response"
    assert after - before > 50, "the counting thread hardly ran: the GIL was held"


def test_inspect_gives_the_range_and_crc(firmware):
    fields = flashgate.inspect(firmware)
    cli = subprocess.run([FLASHGATE, "inspect", firmware, "--json"], capture_output=True, text=True, timeout=60)
    line = json.loads(cli.stdout.strip().splitlines()[-1])
    assert {k: v for k, v in fields.items() if k != "time"} == {k: v for k, v in line.items() if k != "time"}
    assert fields["crc"] == "0xA270"


def test_help_shows_the_options():
    assert "history_url" in flashgate.program.__doc__
    assert flashgate.__version__


def test_unit_data_gives_each_unit_its_values(sims, firmware, tmp_path):
    sims.start(10)
    history = str(tmp_path / "history.sqlite")
    added = subprocess.run([FLASHGATE, "pool", "add", "mac", "--first", "02:00:00:00:20:00", "--last",
                            "02:00:00:00:20:ff", "--history", history], capture_output=True, text=True, timeout=60)
    assert added.returncode == 0, added.stderr
    description = tmp_path / "unit-data.json"
    description.write_text(json.dumps({"fields": [
        {"name": "mac", "address": "0x9D00C000", "format": "mac", "pool": "mac"},
        {"name": "serial", "address": "0x9D00C010", "format": "text:16", "from": "unit"}]}))
    result = flashgate.program(firmware, device=address(10), unit="SN-U1", history=history, unit_data=str(description))
    assert result.outcome == "verified", result.reason
    assert result.unit_data == {"mac": "02:00:00:00:20:00", "serial": "SN-U1"}
    assert result.unit_crc == result.device_crc != result.crc
    again = flashgate.verify(firmware, device=address(10), unit="SN-U1", history=history, unit_data=str(description))
    assert again.outcome == "verified" and again.unit_data == result.unit_data
    with pytest.raises(flashgate.UsageError, match="needs the unit's serial"):
        flashgate.program(firmware, device=address(10), history=history, unit_data=str(description))
