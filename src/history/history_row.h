// SPDX-License-Identifier: Apache-2.0
// One row of the run history: one device's run of program, verify or reset. Its fields carry
// the names of the JSON result object where they are the same thing, and the table's columns
// carry the same names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flashgate {

struct CHistoryRow {
  std::int64_t id = 0;
  std::string state;       // "started" until the device's run ended, then "ended"
  std::string startedAt;   // UTC, "2026-12-17T03:04:05.678Z"
  double elapsedS = 0.0;
  std::string phases;      // JSON: [{"phase":"erasing","start_s":0.2,"duration_s":0.03}, ...]
  std::string host;
  std::string station;     // the station's name where one was set (--station, FLASHGATE_STATION); else its host names it
  std::string user;
  std::string toolVersion;
  std::string command;
  std::string device;
  std::string unit;
  std::string version;     // the boot loader's, as it reported it
  std::string file;
  std::string fileSha256;
  std::string crc;         // the file's, "0x1234"
  std::string rangeStart;  // "0x9D000000"
  std::int64_t rangeLength = 0;
  std::string outcome;     // empty while state is "started"
  std::optional<int> exitCode;  // none while state is "started"
  std::string deviceCrc;
  std::string reason;
  std::int64_t resends = 0;
  std::int64_t pid = 0;    // the process that wrote the row, to tell a run under way from one that never ended
  std::string product;          // a release's: what it was for, its firmware version, and the
  std::string firmwareVersion;  // fingerprint of the key that signed it; empty for a plain HEX file
  std::string releaseKey;
  std::string releaseSha256;  // a release's identity: the SHA-256 of its signed manifest
  std::string unitData;    // JSON: the unit's own values the run wrote, {"mac": "02:00:00:00:00:2a", ...}
  std::string unitCrc;     // the CRC of the unit's image (the file with those values), "0x1234"
  std::string unitDataFound;  // JSON: what the device held where a field went, where it was not the unit's
  // Kept by the station alone, to time its next runs: how long the erase and the run's first
  // verify took to be answered, where each was sent once, and the bytes that verify asked for.
  // Not part of what the row says of its unit, so neither shown nor sent to the line.
  std::optional<double> eraseAnswerMs;
  std::optional<double> verifyAnswerMs;
  std::int64_t verifyAnswerLength = 0;
  // The row's content digest as the line keys it (see RowContentSha256), kept by the station
  // with each row it writes; empty where an older Flashgate wrote the row.
  std::string contentSha256;
  std::string stationId;   // the identity of the station's history file (random; see CHistoryStore)
  // In the line's history only: this station's row id was seen before with other content (a
  // station cloned from another's disk image): the row is kept beside the other, never dropped.
  bool keyReused = false;
};

// What history asks for: every filter is optional and they all apply.
// What names a row's station: its name, or its host where it had none.
inline const std::string& StationShown(const CHistoryRow& row) { return row.station.empty() ? row.host : row.station; }

struct CHistoryFilter {
  std::string device;
  std::string unit;
  std::string outcome;
  std::string state;       // "started" or "ended"
  std::string since;       // UTC date or time, compared with startedAt
  std::string fileSha256;
  std::string product;     // a release's product
  std::string unitPart;    // a part of the unit, in any case ("sn-l108" finds "SN-L1080")
  std::vector<std::string> outcomes;  // any of these; empty: any
  std::string station;     // the station's name, or its host where it has none
  std::size_t limit = 0;   // the latest so many; 0: all
  bool operator==(const CHistoryFilter&) const = default;
};

}  // namespace flashgate
