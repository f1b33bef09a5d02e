// SPDX-License-Identifier: Apache-2.0
// When each phase of a run began and how long it took (--verbose, the result record). The sequence changes
// phase only while its notifications are handled, so observing its state after each one (and
// after the run is started) dates every change to within that handling.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sequence/run_phase.h"

namespace flashgate {

struct CPhaseSpan {
  std::string phase;
  double startS = 0.0;     // since the run's start
  double durationS = 0.0;
  bool interrupted = false;  // the run was stopped in this phase
};

class CPhaseTimer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CPhaseTimer(Clock::time_point runStart) : m_runStart(runStart) {}

  // The phase that just ended, when state begins another one (Idle ends the last).
  std::optional<CPhaseSpan> Observe(ESequenceState state, Clock::time_point now = Clock::now());
  // The phase a stopped run was in, so far; nothing once the run has ended.
  std::optional<CPhaseSpan> Interrupt(Clock::time_point now = Clock::now());

 private:
  Clock::time_point m_runStart;
  std::string m_phase;
  Clock::time_point m_phaseStart{};
};

}  // namespace flashgate
