// SPDX-License-Identifier: Apache-2.0
// What the command line and the window keep of their runs: one history row per device of
// program, verify and reset, from the run's result record, with the station (host, user, tool
// version) and the file's SHA-256. A history that fails never changes a flash: its first
// failure is warned of once, and runs go on. Only where every unit must be traced (require)
// does a failure count: a started row is written before anything is sent to a device, and a
// row that cannot be completed marks the device's result failed.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "history/history_store.h"
#include "run/device_result.h"

namespace flashgate {

// $XDG_STATE_HOME/flashgate/history.sqlite, else ~/.local/state/flashgate/history.sqlite;
// FLASHGATE_HISTORY before both. Empty when none can be told (no HOME).
std::string DefaultHistoryPath();

struct CStation {
  std::string host;
  std::string user;
  std::string toolVersion;
  static CStation ThisOne();
};

// The row of a device's run; started: before anything was sent, its outcome not yet known.
CHistoryRow HistoryRow(const CDeviceResult& result, const CStation& station, const std::string& fileSha256,
                       bool started = false);
// UTC, to the millisecond: "2026-12-17T03:04:05.678Z".
std::string UtcText(std::chrono::system_clock::time_point time);

class CRunHistory {
 public:
  using Warn = std::function<void(const std::string& text)>;
  CRunHistory(std::string path, bool require, Warn warn);

  // At the start, before anything is sent. False with error where require makes it fatal.
  bool Open(std::string& error);
  // A device's turn: with require, its started row (false with why when it cannot be written).
  bool Started(const CDeviceResult& result, const std::string& fileSha256, std::string& why);
  // A device's run has ended: its row, complete.
  void Ended(CDeviceResult& result, const std::string& fileSha256);

 private:
  void WarnOnce(const std::string& error);

  std::string m_path;
  bool m_require;
  Warn m_warn;
  bool m_warned = false;
  CStation m_station = CStation::ThisOne();
  CHistoryStore m_store;
  std::map<std::size_t, std::int64_t> m_startedRows;  // device index -> row id
};

}  // namespace flashgate
