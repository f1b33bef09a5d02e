// SPDX-License-Identifier: Apache-2.0
// What a run tells its user, as events; the command line renders them as plain lines, a live
// view or JSON lines, and the window as its controls. Every event reaches the reporter on the
// thread that drives the run (the one that calls CRunDriver::Step), never on an engine's worker,
// so a reporter needs no lock. A device is named by its index in the run's list.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run/device_result.h"
#include "run/phase_timer.h"
#include "sequence/run_progress.h"

namespace flashgate {

class CRunReporter {
 public:
  virtual ~CRunReporter() = default;
  // A device's turn has come: its engine exists and its first request is about to go out.
  virtual void DeviceStarted(std::size_t device) = 0;
  virtual void Log(std::size_t device, const std::string& text) = 0;
  virtual void PhaseBegan(std::size_t device, ERunPhase phase) = 0;
  virtual void PhaseEnded(std::size_t device, const CPhaseSpan& span) = 0;
  // At most once a progress period for each running device, and whenever its phase changes.
  virtual void Progress(std::size_t device, const CRunProgress& progress) = 0;
  // Exactly once for every device of the list, started or not.
  virtual void DeviceEnded(const CDeviceResult& result) = 0;
  // Last, once: every device's record, in list order.
  virtual void RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) = 0;
};

}  // namespace flashgate
