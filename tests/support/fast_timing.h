// SPDX-License-Identifier: Apache-2.0
// A timing table for tests: short waits where nothing answers, generous ones where a reply is
// expected, so slow sanitizer builds do not trigger re-sends.
#pragma once

#include <chrono>
#include <cstddef>

#include "sequence/sequence_timing.h"

namespace flashgate::test {

inline CSequenceTiming FastTiming() {
  CSequenceTiming timing;
  timing.reboot = {3, 30};
  timing.reset = {1, 30};
  timing.info = {20, 30};
  timing.erase = {3, 1500};
  timing.program = {3, 500};
  timing.verify = {3, 1500};
  // Learned re-sends, but never sooner than a loaded test machine may take to answer: a request
  // sent again early is harmless, but the exact counts some tests expect would wander.
  timing.resend.floor = std::chrono::milliseconds(100);
  return timing;
}

// The longest a run may take when every request uses all its sends, for a file of `frames`
// program frames, plus slack for slow sanitizer builds. A run past it has hung.
inline std::chrono::steady_clock::duration RunBound(const CSequenceTiming& t, std::size_t frames) {
  auto budget = [](const CRequestTiming& r) { return std::chrono::milliseconds(r.sends * r.timeoutMs); };
  return budget(t.reboot) + budget(t.info) + budget(t.erase) + budget(t.program) * frames + budget(t.verify) +
         std::chrono::seconds(5);
}

}  // namespace flashgate::test
