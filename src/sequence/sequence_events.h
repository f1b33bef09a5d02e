// SPDX-License-Identifier: Apache-2.0
// What the programming sequence tells its owner, as it happens: the log lines, every change of
// state, and how the run ended. The run driver's device runs hear it; the sequence's tests record
// it. The sequence is given everything else it needs (the firmware, the timing, the target) and
// never asks its owner for anything.
#pragma once

#include <cstdint>
#include <string>

#include "sequence/run_outcome.h"
#include "sequence/run_phase.h"

namespace flashgate {

// Where a device's run goes: its address in network order, and as it was given (for the log).
struct CSequenceTarget {
  std::uint32_t address = 0;
  std::string text;
};

class CSequenceEvents {
 public:
  virtual ~CSequenceEvents() = default;
  virtual void Log(const std::string& text) = 0;
  // The sequence has moved to state (a stop, which reports nothing, aside).
  virtual void StateChanged(ESequenceState state) = 0;
  // Once a run: how it ended.
  virtual void Ended(ERunOutcome outcome) = 0;
};

}  // namespace flashgate
