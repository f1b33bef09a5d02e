// SPDX-License-Identifier: Apache-2.0
#include "station/run_history.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <filesystem>

#include <fmt/format.h>

#include "platform/station.h"
#include "station/result_fields.h"
#include "station/unit_lock.h"
#include "run/device_address.h"

namespace flashgate {
namespace {

// Builds a device's history row from its result record, writes it when the run starts and
// completes it when the run ends, and settles where the history lies and what the station calls
// itself. Started keeps the new row's id under the device's index; Ended looks that id up and
// updates the row, or inserts a whole one where no id was kept. Open has to come before both,
// since they ask whether the store is open. Settings read from the environment count as unset when
// they are empty.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// digits is the least width, filled with zeros and without the 0x: 0x2A with 4 digits gives
// 0x002A. A value that needs more digits is written whole, not cut.
std::string Hex(std::uint32_t value, int digits) { return fmt::format("0x{:0{}X}", value, digits); }

// Put together by hand, with times to the millisecond: one span gives
// [{"phase":"erase","start_s":0.000,"duration_s":1.250}], none gives []. The phase goes in
// unescaped, so its name must hold no quote or backslash.
std::string PhasesJson(const std::vector<CPhaseSpan>& phases) {
  std::string json = "[";
  for (const CPhaseSpan& span : phases) {
    if (json.size() > 1) json += ",";
    json += fmt::format(R"({{"phase":"{}","start_s":{:.3f},"duration_s":{:.3f}{}}})", span.phase, span.startS,
                        span.durationS, span.interrupted ? R"(,"interrupted":true)" : "");
  }
  return json + "]";
}

}  // namespace

std::string DefaultHistoryPath() {
  if (const std::string chosen = Environment("FLASHGATE_HISTORY"); !chosen.empty()) return chosen;
  // A relative folder would put the history in another place for each working folder, so it is
  // passed over and HOME is tried.
  if (const std::string state = Environment("XDG_STATE_HOME"); !state.empty() && state.front() == '/') {
    return state + "/flashgate/history.sqlite";
  }
  if (const std::string home = Environment("HOME"); !home.empty()) return home + "/.local/state/flashgate/history.sqlite";
  // No error here: CRunHistory::Open refuses the empty path and names the variables that would
  // help.
  return {};
}

std::string CentralHistoryAddress(const std::string& address) {
  return address.empty() ? Environment("FLASHGATE_HISTORY_URL") : address;
}

namespace {

// Guards g_name, which SetStationName writes and CStation::ThisOne reads.
std::mutex g_nameLock;
std::optional<std::string> g_name;  // SetStationName's

}  // namespace

// The limit counts bytes, so letters that take several bytes in UTF-8 reach it sooner. An empty
// name passes, since it stands for no name set.
std::string StationNameProblem(const std::string& name) {
  if (name.size() > 64) return "a station's name is at most 64 bytes";
  // Where char is signed, bytes from 0x80 up would be negative and so below 0x20, and a name with
  // UTF-8 letters would be refused; unsigned char prevents that.
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "a station's name holds no control characters";
  }
  return {};
}

bool SetStationName(const std::string& name, std::string& error) {
  if (error = StationNameProblem(name); !error.empty()) return false;
  std::lock_guard guard(g_nameLock);
  // ThisOne asks only whether a name is held, so an empty string kept here would hide
  // FLASHGATE_STATION.
  g_name = name.empty() ? std::nullopt : std::optional<std::string>(name);
  return true;
}

// The name is looked up on each call, unlike the host and user: a name set later shows in stations
// made after it, not in copies already taken, such as a CRunHistory's m_station.
CStation CStation::ThisOne() {
  // The host and the user are asked once: every JSON event names its station.
  static const std::pair<std::string, std::string> hostAndUser = [] {
    std::string account = platform::UserName();
    return std::pair(platform::HostName(), account.empty() ? Environment("USER") : account);
  }();
  CStation station;
  station.host = hostAndUser.first;
  station.user = hostAndUser.second;
  {
    std::lock_guard guard(g_nameLock);
    station.name = g_name ? *g_name : Environment("FLASHGATE_STATION");
  }
  // A name from the environment that could not name a station is not used (the run says so).
  if (!StationNameProblem(station.name).empty()) station.name.clear();
  station.toolVersion = FLASHGATE_VERSION;
  station.pid = platform::ProcessId();
  return station;
}

// The file's fields are filled only for commands that send a file, and the end's only when started
// is false. The ended row repeats all that the started one held, so it is complete whether it is
// updated or inserted.
CHistoryRow HistoryRow(const CDeviceResult& result, const CStation& station, const std::string& fileSha256,
                       bool started) {
  CHistoryRow row;
  row.state = started ? "started" : "ended";
  row.startedAt = UtcText(result.startedAt);
  row.host = station.host;
  row.station = station.name;
  row.user = station.user;
  row.toolVersion = station.toolVersion;
  row.command = CommandName(result.command);
  row.device = result.device;
  row.unit = result.unit;
  row.pid = station.pid;
  if (SendsFile(result.command)) {
    // Where the file was, whatever the working folder of the run.
    std::error_code failure;
    // With an error_code this does not throw, and a failure keeps the path as given.
    // lexically_normal works on the text alone: /x/a/../b becomes /x/b without following links.
    const auto absolute = std::filesystem::absolute(result.file, failure);
    row.file = failure ? result.file : absolute.lexically_normal().string();
    row.fileSha256 = fileSha256;
    row.crc = Hex(result.report.fileCrc, 4);
    row.rangeStart = Hex(result.range.start, 8);
    row.rangeLength = result.range.length;
    row.product = result.release.product;
    row.firmwareVersion = result.release.firmwareVersion;
    row.releaseKey = result.release.keyFingerprint;
    row.releaseSha256 = result.release.releaseSha256;
    if (!result.unitData.empty()) {
      row.unitData = UnitDataJson(result.unitData).dump();
      if (result.report.unitCrc) row.unitCrc = Hex(*result.report.unitCrc, 4);
    }
  }
  if (started) return row;
  row.elapsedS = result.elapsedS;
  row.phases = PhasesJson(result.phases);
  row.version = result.loaderVersion;
  row.outcome = OutcomeName(result.outcome);
  row.exitCode = result.exitCode;
  if (result.deviceCrc) row.deviceCrc = Hex(*result.deviceCrc, 4);
  row.reason = result.reason;
  row.resends = static_cast<std::int64_t>(result.resends);
  row.eraseAnswerMs = result.eraseAnswerMs;
  row.verifyAnswerMs = result.verifyAnswerMs;
  if (result.verifyAnswerMs) row.verifyAnswerLength = result.verifyAnswerLength;
  // Without this test a unit with nothing to tell would get the text of an empty object.
  if (const nlohmann::json found = UnitDataFoundJson(result); !found.empty()) row.unitDataFound = found.dump();
  return row;
}

CRunHistory::CRunHistory(std::string path, bool require, Warn warn, CCentralSender* central)
    : m_path(std::move(path)), m_require(require), m_warn(std::move(warn)), m_central(central) {}

// The row is in the station's file: the sender takes it from there. What failed before is told
// here, on the owner's thread, once until a send works again.
void CRunHistory::SendToCentral() {
  if (m_central == nullptr) return;
  m_central->Wake();
  if (const auto failure = m_central->TakeNewFailure()) {
    if (m_warn) {
      m_warn(fmt::format("history: the line's history cannot be reached: {}; the rows wait in the station's history "
                         "and are sent when it answers",
                         *failure));
    }
  }
}

void CRunHistory::WarnOnce(const std::string& error) {
  // The flag is shared by Open, Started and Ended, so whichever fails first is the one warned of.
  // Later failures in Ended still reach result.notRecorded.
  if (m_warned) return;
  m_warned = true;
  if (m_warn) m_warn(fmt::format("history: {}; runs go on without it", error));
}

// True does not mean that the store is open: without require a failed open returns true as well,
// after its warning. Started then lets devices pass, and Ended reports m_openError.
bool CRunHistory::Open(std::string& error) {
  if (!kHistoryBuilt) {
    error = kNoHistoryText;
  } else if (m_path.empty()) {
    error = "no place for the run history: set HOME, XDG_STATE_HOME or FLASHGATE_HISTORY, or give --history";
  } else if (m_store.Open(m_path, error)) {
    return true;
  }
  m_openError = error;
  if (m_require) return false;
  WarnOnce(error);
  return true;
}

std::shared_ptr<const CAnswerSamples> CRunHistory::AnswerSamples() const {
  std::vector<CHistoryRow> rows;
  std::string ignored;
  // A history that cannot say leaves the seed's timing: nothing of a flash depends on it.
  if (!m_store.IsOpen() || !m_store.QueryAnswerTimes(kAnswerRunsRead, rows, ignored) || rows.empty()) return nullptr;
  auto samples = std::make_shared<CAnswerSamples>();
  samples->reserve(rows.size());
  for (const CHistoryRow& row : rows) {
    // Clamped as a signed 64-bit number before it is narrowed: -5 becomes 0 and 5000000000 becomes
    // 4294967295, where a bare cast would wrap the latter to 705032704.
    samples->push_back({row.version, row.eraseAnswerMs, row.verifyAnswerMs,
                        static_cast<std::uint32_t>(std::clamp<std::int64_t>(row.verifyAnswerLength, 0, UINT32_MAX))});
  }
  return samples;
}

// The row is tried with or without require; only with it does a failed insert give false, and then
// the device must be sent nothing.
bool CRunHistory::Started(const CDeviceResult& result, const std::string& fileSha256, std::string& why) {
  if (result.command == ECommand::Info || !m_store.IsOpen()) return true;
  CHistoryRow row = HistoryRow(result, m_station, fileSha256, true);
  std::string error;
  if (m_store.Insert(row, error)) {
    m_startedRows[result.index] = row.id;
    return true;
  }
  if (!m_require) {
    // Its row is written whole when the run ends, if the history will take it then.
    WarnOnce(error);
    return true;
  }
  why = fmt::format("history: cannot record the start of this unit's run, so nothing was sent: {}", error);
  return false;
}

void DescribeUnended(CHistoryRow& row, const CStation& station) {
  if (row.state != "started") return;
  row.exitCode.reset();
  // In a text laid out as YYYY-MM-DDTHH:MM:SS the clock time is the eight characters from position
  // 11. A shorter text is shown whole, since substr would cut it short or throw.
  const std::string started = row.startedAt.size() >= 19 ? row.startedAt.substr(11, 8) + " UTC" : row.startedAt;
  std::string ignored;
  const auto address = ParseDeviceAddress(row.device, ignored);
  bool held = false;
  // The lock is looked at only for a row of this host: another host's run cannot be seen from
  // here, so its row is told as unfinished.
  const auto holder = address && row.host == station.host ? LockHolderNow(*address, held) : std::nullopt;
  // The process must match too, since a later run of the same unit may be the one that holds the
  // lock now.
  if (held && holder && holder->pid == row.pid) {
    row.outcome = kOutcomeInProgress;
    row.reason = fmt::format("started {}, still under way (pid {})", started, row.pid);
    return;
  }
  row.outcome = kOutcomeUnfinished;
  row.reason = fmt::format("started {}, never ended: the unit's state is unknown", started);
}

std::vector<std::string> HistoryOutcomeNames() {
  std::vector<std::string> names;
  // What a recorded run of program, verify or reset can end with; info, inspect, a device never
  // started and one refused as busy leave no row.
  for (const ERunOutcome outcome :
       {ERunOutcome::Verified, ERunOutcome::UpToDate, ERunOutcome::PartlyVerified, ERunOutcome::VerificationFailed,
        ERunOutcome::NoResponse, ERunOutcome::PortFailed, ERunOutcome::InvalidInput, ERunOutcome::LocalFailure,
        ERunOutcome::ResetDone, ERunOutcome::UnitDataDiffers, ERunOutcome::Interrupted}) {
    names.emplace_back(OutcomeName(outcome));
  }
  // These two come from DescribeUnended and are no ERunOutcome, so they are added by hand.
  names.emplace_back(kOutcomeUnfinished);
  names.emplace_back(kOutcomeInProgress);
  return names;
}

// Writes to result too: a failure fills notRecorded, and with require it also replaces reason and
// exitCode, while outcome stays what the device's run gave.
bool CRunHistory::Ended(CDeviceResult& result, const std::string& fileSha256) {
  // Info changes nothing on a unit, and a device never started, or refused because another run
  // held it, had no run of this one's.
  if (result.command == ECommand::Info || result.outcome == ERunOutcome::NotStarted ||
      result.outcome == ERunOutcome::Busy) {
    return true;
  }
  if (!m_store.IsOpen()) {
    result.notRecorded = m_openError.empty() ? "the history is not open" : m_openError;
    return false;
  }
  CHistoryRow row = HistoryRow(result, m_station, fileSha256);
  std::string error;
  // No entry is no error: without require, Started's insert may have failed and the run gone on,
  // so the whole row is inserted now.
  const auto started = m_startedRows.find(result.index);
  bool written = false;
  if (started != m_startedRows.end()) {
    row.id = started->second;
    written = m_store.Update(row, error);
  } else {
    written = m_store.Insert(row, error);
  }
  if (written) {
    SendToCentral();
    return true;
  }
  result.notRecorded = error;
  if (!m_require) {
    WarnOnce(error);
    return false;
  }
  // The unit may be flashed, but the line cannot show it: that is this run's failure.
  const std::string unit = result.unit.empty() ? result.device : result.unit + " (" + result.device + ")";
  result.reason = fmt::format("history: the row of unit {} could not be completed{}: {}", unit,
                              IsSuccess(result.outcome) ? ", though the device " + std::string(OutcomeName(result.outcome)) : "",
                              error);
  result.exitCode = kExitLocalFailure;
  return false;
}

}  // namespace flashgate
