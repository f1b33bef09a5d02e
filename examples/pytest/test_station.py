# SPDX-License-Identifier: Apache-2.0
"""A test station's flashing step: program the unit under its scanned serial, check that the
device verified the firmware, and that the station's history traces the unit.

    python3 -m pytest examples/pytest
"""

import sqlite3

import flashgate


def test_the_unit_is_flashed_verified_and_traced(unit_address, firmware, station_history):
    phases = []

    def on_event(event):
        if event["event"] == "phase":
            phases.append(event["phase"])

    result = flashgate.program(firmware, device=unit_address, unit="SN-0042", history=station_history,
                               on_event=on_event)
    assert result.outcome == "verified", result.reason
    assert result.crc == result.device_crc
    assert "programming" in phases
    with sqlite3.connect(station_history) as db:
        rows = db.execute("SELECT unit, outcome, crc FROM runs").fetchall()
    assert rows == [("SN-0042", "verified", result.crc)]
    # The same unit asked again: it holds the firmware, and nothing is erased.
    again = flashgate.verify(firmware, device=unit_address, unit="SN-0042", history=station_history)
    assert again.outcome == "verified"
