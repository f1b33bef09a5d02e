// SPDX-License-Identifier: Apache-2.0
// The one record of how a device's run ended. The JSON result object, the summary, the window
// and the history all read it, with the same fields for one device and for many.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "release/release_policy.h"
#include "run/outcome_table.h"
#include "run/phase_timer.h"
#include "sequence/verify_report.h"

namespace flashgate {

struct CUnitData;

// One of a unit's own values, as results show it.
struct CUnitValueText {
  std::string field;
  std::string text;     // "02:00:00:00:00:2a", "1000", "SN-1"
  bool number = false;  // a JSON number; a value beyond 2^53 stays a text, as readers would round it
};

struct CDeviceResult {
  ECommand command = ECommand::Program;
  std::size_t index = 0;  // in the run's list of devices
  std::string device;     // the address as given
  std::string unit;       // the unit's identity, where one was given
  ERunOutcome outcome = ERunOutcome::NotStarted;
  int exitCode = kExitInterrupted;
  std::string reason;     // why it did not succeed; empty on success
  std::string systemError;  // the system's reason when a send or a port failed
  std::string file;       // program and verify: the firmware's path
  CReleaseInfo release;   // program and verify: what was released, where the file was a release
  CVerifyRange range;     // and the range the device is asked to verify
  std::optional<std::uint16_t> deviceCrc;  // the device's CRC of the whole range, when it answered
  CVerifyReport report;   // the file's CRC, blocks, the bytes the device cannot check
  std::string loaderVersion;  // "1.2", once the boot loader answered with one
  bool loaderAnswered = false;
  std::vector<CPhaseSpan> phases;
  std::uint64_t resends = 0;  // erase, program and verify requests sent again
  std::uint64_t earlyResends = 0;  // of them, answered too: the device was only slow
  std::uint64_t requests = 0;      // erase, program and verify requests, each counted once
  // Re-sends that no second answer explained: a request or its reply was lost.
  std::uint64_t Lost() const { return resends - std::min(resends, earlyResends); }
  // How long the erase and the run's first verify took to be answered, where each was sent once,
  // and the bytes that verify asked for: the station's history keeps them to time later runs.
  std::optional<double> eraseAnswerMs;
  std::optional<double> verifyAnswerMs;
  std::uint32_t verifyAnswerLength = 0;
  std::chrono::system_clock::time_point startedAt{};
  double elapsedS = 0.0;
  // Why the history holds no row of this run; empty when it does, or when none was to be kept.
  std::string notRecorded;
  // With unit data: the unit's values, what its run is given (its overlay and the checks before
  // the erase), and the CRCs its device gave for its fields then.
  std::vector<CUnitValueText> unitData;
  std::shared_ptr<const CUnitData> unitRun;
  std::vector<std::optional<std::uint16_t>> unitDataFound;

  bool Started() const { return outcome != ERunOutcome::NotStarted; }
  COutcomeFacts Facts() const;
};

class CHexImageFile;
class CProgramSequence;
struct CLinkStats;
// What the file gives a program or verify result before its run: the file, the range it asks
// for, its CRC and the bytes the device cannot check. The one place these are written.
void DescribeFile(CDeviceResult& result, const CHexImageFile& file);
// Fills result from a device's run that has ended (or was stopped) with outcome: what the
// sequence and its engine saw, the phases, the time. The run driver makes every device's record
// so, for the command line and the window alike.
void FillResult(CDeviceResult& result, ERunOutcome outcome, const CProgramSequence& sequence, const CLinkStats& stats,
                std::vector<CPhaseSpan> phases, double elapsedS);

struct CRunSummary {
  ECommand command = ECommand::Program;
  std::size_t total = 0;
  std::size_t succeeded = 0;
  int exitCode = kExitSuccess;
  bool interrupted = false;
  double elapsedS = 0.0;
};

}  // namespace flashgate
