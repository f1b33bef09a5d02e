// SPDX-License-Identifier: Apache-2.0
// What the command line and the window keep of their runs: one history row per device of
// program, verify and reset, from the run's result record, with the station (host, user, tool
// version, process) and the file's SHA-256. The row is written as "started" before anything is
// sent to the device and completed when its run ends, so a run that was killed leaves a row that
// says so. A history that fails never changes a flash: its first failure is warned of once, and
// runs go on. Only where every unit must be traced (require) does a failure count: a started
// row that cannot be written sends nothing, and a row that cannot be completed marks the
// device's result failed.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "history/history_store.h"
#include "history/utc_text.h"
#include "station/central_sender.h"
#include "run/device_result.h"
#include "sequence/remembered_answers.h"

namespace flashgate {

// $XDG_STATE_HOME/flashgate/history.sqlite, else ~/.local/state/flashgate/history.sqlite;
// FLASHGATE_HISTORY before both. Empty when none can be told (no HOME).
std::string DefaultHistoryPath();
// The line's history: address where one is given, else FLASHGATE_HISTORY_URL; empty: none.
std::string CentralHistoryAddress(const std::string& address = {});

struct CStation {
  std::string host;
  std::string name;  // as set (SetStationName, else FLASHGATE_STATION); empty: its host names it
  std::string user;
  std::string toolVersion;
  std::int64_t pid = 0;
  static CStation ThisOne();
  // What names the station in its rows and its JSON: its name, else its host.
  const std::string& Shown() const { return name.empty() ? host : name; }
};

// Names this station for the rest of the process (--station, the window's setting station),
// over FLASHGATE_STATION; empty: FLASHGATE_STATION again. Refused (false, with why) for a name
// that is too long or holds control characters.
bool SetStationName(const std::string& name, std::string& error);
// Why name cannot name a station; empty when it can.
std::string StationNameProblem(const std::string& name);

// The row of a device's run; started: before anything was sent, its outcome not yet known.
CHistoryRow HistoryRow(const CDeviceResult& result, const CStation& station, const std::string& fileSha256,
                       bool started = false);

// A started row that never ended, told as what is known of it: "in_progress" while the process
// that wrote it (on this station) still holds its unit's lock, else "unfinished", with no exit
// status and a reason that says the unit's state is unknown. Other rows are left as they are.
inline constexpr const char* kOutcomeUnfinished = "unfinished";
inline constexpr const char* kOutcomeInProgress = "in_progress";
void DescribeUnended(CHistoryRow& row, const CStation& station);
// The outcomes a history row can show, for `history --outcome`.
std::vector<std::string> HistoryOutcomeNames();

class CRunHistory {
 public:
  // How many of the latest runs are read for their answer times: enough for the last twenty of
  // each of the few boot loaders a station meets at once.
  static constexpr std::size_t kAnswerRunsRead = 500;
  using Warn = std::function<void(const std::string& text)>;
  // central: where the line's history is kept, woken when a row is written; none: the station's only.
  CRunHistory(std::string path, bool require, Warn warn, CCentralSender* central = nullptr);

  // At the start, before anything is sent. False with error where require makes it fatal.
  bool Open(std::string& error);
  // The latest runs' answer times, newest first, for timing the first erase and verify of the
  // next runs; none where the history holds none or cannot be read.
  std::shared_ptr<const CAnswerSamples> AnswerSamples() const;
  // A device's turn: with require, its started row (false with why when it cannot be written).
  bool Started(const CDeviceResult& result, const std::string& fileSha256, std::string& why);
  // A device's run has ended: its row, complete. False, with result.notRecorded saying why, when
  // the history holds no row of it (a history that could not be opened counts).
  bool Ended(CDeviceResult& result, const std::string& fileSha256);

 private:
  void WarnOnce(const std::string& error);
  void SendToCentral();

  std::string m_path;
  bool m_require;
  Warn m_warn;
  bool m_warned = false;
  CCentralSender* m_central;
  std::string m_openError;  // why the history could not be opened, if it could not
  CStation m_station = CStation::ThisOne();
  CHistoryStore m_store;
  std::map<std::size_t, std::int64_t> m_startedRows;  // device index -> row id
};

}  // namespace flashgate
