// SPDX-License-Identifier: Apache-2.0
// How far a run has come, as one value: the sequence offers it, and the bar, the live view, the
// JSON events and the window only render it.
#pragma once

#include <cstdint>

#include "sequence/run_phase.h"

namespace flashgate {

// Bytes: data bytes handed to the device; Sends: copies of the current request sent against
// those allowed (a phase driven by time, not by work done); None: nothing to count.
enum class EProgressUnit { None, Sends, Bytes };

struct CRunProgress {
  ERunPhase phase = ERunPhase::None;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  EProgressUnit unit = EProgressUnit::None;
  std::uint64_t resends = 0;  // requests of this run sent again so far, so a wait can be shown as one
  bool operator==(const CRunProgress&) const = default;
};

}  // namespace flashgate
