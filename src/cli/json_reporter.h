// SPDX-License-Identifier: Apache-2.0
// A run as JSON lines on stdout (--json), every event naming its device: start, log, progress
// (at most twice a second a device; none with --no-progress), phase (with --verbose), error,
// result; with many devices a summary last, otherwise the result is the last line, whatever the
// line's history does: the last line waits for its rows (within the sender's bound) and says how
// many wait still. Reasons and --verbose lines also reach stderr as plain text.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "cli/cli_output.h"
#include "run/run_reporter.h"

namespace flashgate::cli {

class CJsonReporter : public CRunReporter {
 public:
  // What the line's history still waits for when the run ends: the station's rows not sent yet,
  // after the bounded wait for them; empty where no line's history is named.
  using CLineHistoryWait = std::function<std::optional<std::size_t>()>;

  CJsonReporter(COutput& output, std::vector<std::string> devices, CLineHistoryWait lineHistory = {});

  void DeviceStarted(std::size_t device) override;
  void Log(std::size_t device, const std::string& text) override;
  void PhaseBegan(std::size_t, ERunPhase) override {}
  void PhaseEnded(std::size_t device, const CPhaseSpan& span) override;
  void Progress(std::size_t device, const CRunProgress& progress) override;
  void DeviceEnded(const CDeviceResult& result) override;
  void RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) override;

 private:
  void AddLineHistory(nlohmann::json& closing);

  COutput& m_output;
  std::vector<std::string> m_devices;
  CLineHistoryWait m_lineHistory;
  std::optional<nlohmann::json> m_result;  // one device's: the last line, once the line's history was waited for
  std::vector<std::chrono::steady_clock::time_point> m_lastProgress;
};

}  // namespace flashgate::cli
