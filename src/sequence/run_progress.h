// SPDX-License-Identifier: Apache-2.0
// How far a run has come, as one value: the sequence offers it, and the bar, the live view, the
// JSON events and the window only render it.
#pragma once

#include <algorithm>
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

  // The share of what is counted that is done, 0..1; 0 where nothing is counted.
  double Fraction() const {
    return total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  }
  // The share of the data bytes sent; 0 in a phase that counts no bytes (a wait is no work done).
  double BytesFraction() const { return unit == EProgressUnit::Bytes ? Fraction() : 0.0; }
  // Whole percent of the bytes sent, for a table cell.
  std::uint64_t BytesPercent() const { return unit == EProgressUnit::Bytes && total > 0 ? done * 100 / total : 0; }
};

// How much a second: amount over seconds, 0 until long enough has passed to say (the first
// few tens of milliseconds say nothing of a rate).
inline double PerSecond(double amount, double seconds) { return seconds > 0.05 ? amount / seconds : 0.0; }

}  // namespace flashgate
