// SPDX-License-Identifier: Apache-2.0
// One run of a station, from its inputs to its record, for every front end (the command line,
// the window, Python): the targets, the firmware (loaded once and held to the station's release
// policy), the history (a started row before anything is sent to a device, its end when the
// device's run ends), the line's outbox, the downgrade check, and the run driver, which holds
// each unit's lock while its run lasts. A front end gives a request and a reporter, steps the run
// on its own thread, and shows what the reporter hears; it builds none of these itself.
//
// Prepare does everything that comes before any device: a request that cannot run fails there,
// with a typed error, and nothing is sent. Begin starts the driver. Each device's turn goes:
// its unit's lock; the downgrade check; its unit data (values from the pools, its overlay);
// prepareUnit; its started row; its run. When the run is over, FinishLineHistory waits (bounded) for the rows of a line's history
// and tells how many still wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/firmware_load.h"
#include "run/run_driver.h"
#include "station/line_outbox.h"
#include "station/run_history.h"
#include "history/station_pools.h"
#include "station/downgrade_check.h"
#include "station/line_unit_values.h"
#include "station/station_error.h"
#include "station/unit_data_step.h"

namespace flashgate {

struct CStationRequest {
  ECommand command = ECommand::Program;
  // The devices: every address given, then a list file's (FLASHGATE_DEVICE where neither is),
  // and the one device's unit; or targets parsed already (the window's).
  std::vector<std::string> devices;
  std::string devicesFile;
  std::string devicesList;  // a list in the --devices format, as text (Python's devices=[...])
  std::string unit;
  std::optional<std::vector<CTarget>> targets;
  // program, verify: the firmware's path, loaded and held to the station's policy (trust files,
  // product, hardware, each else from the environment); or a firmware loaded already, with what
  // it released (the window's, which it loaded to show).
  std::string file;
  std::vector<std::string> trust;
  std::string product;
  std::string hardware;
  const CHexImageFile* loadedFile = nullptr;
  CReleaseInfo loadedRelease;
  // The station's history (empty: FLASHGATE_HISTORY, else the default) and the line's (empty:
  // FLASHGATE_HISTORY_URL, else none).
  std::string historyPath;
  std::string historyUrl;
  bool noHistory = false;
  bool requireHistory = false;
  // The line's outbox, kept across runs (the window's); none: the run keeps its own.
  CLineOutbox* outbox = nullptr;
  // Each unit's own data: the description's path (empty: FLASHGATE_UNIT_DATA, else none), and
  // whether other data found on a unit is written over (else the unit is refused).
  std::string unitDataPath;
  bool rewriteUnitData = false;
  // With a line's history: how many units' values to hold reserved per pool, to give while its
  // server cannot be reached (none: FLASHGATE_RESERVE, else 0, none reserved).
  std::optional<std::uint64_t> reserve;
  // What the run does.
  bool allowDowngrade = false;
  EProgramMode mode = EProgramMode::Reflash;
  bool verifyBlocks = false;
  CSequenceTiming timing;
  unsigned jobs = kDefaultJobs;
  std::string program = "flashgate";
  std::chrono::milliseconds progressPeriod{100};
  // Asked where the downgrade check refuses a unit, with the higher version it got: true
  // programs it all the same (the window asks its operator). Unset: the unit is refused.
  std::function<bool(const CDeviceResult& result, const CHigherVersion& higher)> confirmDowngrade;
  // Each device's step after its lock and the downgrade check, before its started row: a reason
  // not to run it (per-unit data that cannot be had); it may fill in the result.
  std::function<std::optional<CUnitRefusal>(CDeviceResult& result)> prepareUnit;
  std::function<void(CLoaderLink& link, const CTarget& target)> prepareLink;
  // What the operator is told besides the run's events: a history that fails (warn) and what
  // could not be checked (note).
  std::function<void(const std::string& text)> warn;
  std::function<void(const std::string& text)> note;
};

class CStationRun {
 public:
  // Everything before any device. Empty, with error, where the request cannot run: nothing was
  // sent, nothing was recorded.
  static std::unique_ptr<CStationRun> Prepare(CStationRequest request, CStationError& error);
  ~CStationRun();
  CStationRun(const CStationRun&) = delete;
  CStationRun& operator=(const CStationRun&) = delete;

  const std::vector<CTarget>& Targets() const { return m_targets; }
  // program, verify: the firmware, what it released, and the lines its load gave.
  const CHexImageFile* File() const { return m_file; }
  const CReleaseInfo& Release() const { return m_release; }
  const std::vector<std::string>& LoadLog() const { return m_load.log; }

  // Starts the driver; the reporter hears every event on the thread that steps.
  void Begin(CRunReporter& reporter);
  // As CRunDriver's; false before Begin.
  bool Step(std::chrono::milliseconds wait);
  void Cancel(int exitStatus = kExitInterrupted);
  const CRunSummary& Summary() const;
  const std::vector<CDeviceResult>& Results() const;

  // The run is over: the rows of a line's history are sent, within bound, by the run's own
  // outbox (one kept across runs goes on sending). How many of the station's rows still wait;
  // none where no line's history is named. Told once; later calls give the same.
  std::optional<std::size_t> FinishLineHistory(std::chrono::milliseconds bound = kCentralFinishBound);

 private:
  explicit CStationRun(CStationRequest request);
  bool PrepareTargets(CStationError& error);
  bool PrepareHistory(CStationError& error);
  bool PrepareFirmware(CStationError& error);
  void PrepareDowngradeCheck();
  bool ReleaseUnitData(std::optional<CUnitDataDescription>& description, const char* name, std::string& error) const;
  bool PrepareUnitData(CStationError& error);
  std::optional<CUnitRefusal> RefuseUnit(CDeviceResult& result) const;
  void Note(const std::string& text) const;

  CStationRequest m_request;
  std::vector<CTarget> m_targets;
  bool m_recorded = false;
  std::string m_historyPath;
  CLineOutbox m_ownOutbox;
  CLineOutbox* m_outbox = nullptr;
  std::unique_ptr<CRunHistory> m_history;
  CFirmwareLoad m_load;
  const CHexImageFile* m_file = nullptr;
  CReleaseInfo m_release;
  bool m_checkDowngrade = false;
  std::unique_ptr<CHistoryStore> m_poolHistory;
  std::unique_ptr<CStationPools> m_stationPools;
  std::unique_ptr<CLineUnitValues> m_linePools;
  std::unique_ptr<CUnitDataStep> m_unitData;
  std::unique_ptr<CRunDriver> m_driver;
  CRunSummary m_noSummary;
  std::vector<CDeviceResult> m_noResults;
  std::optional<std::optional<std::size_t>> m_unsent;
};

}  // namespace flashgate
