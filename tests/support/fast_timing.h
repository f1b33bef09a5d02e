// SPDX-License-Identifier: Apache-2.0
// A timing table for tests: short waits where nothing answers, generous ones where a reply is
// expected, so slow sanitizer builds do not trigger re-sends.
#pragma once

#include <algorithm>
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
  // After a re-send, a request nothing else checks waits this long for a held reply: shorter
  // than the programs' 5 s, as the tests' budgets are, and longer than any reply they hold.
  timing.quiet.replyLifetime = std::chrono::seconds(1);
  return timing;
}

// The longest a run may take when every request uses all its sends, for a file of `frames`
// program frames, plus slack for slow sanitizer builds. A run past it has hung. Each frame may
// also wait, before it is sent, for the window of the frame before it: its budget or its reply
// lifetime, whichever is longer.
inline std::chrono::steady_clock::duration RunBound(const CSequenceTiming& t, std::size_t frames) {
  auto budget = [](const CRequestTiming& r) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(r.sends * r.timeoutMs));
  };
  const auto frameWait = std::max(budget(t.program), t.quiet.replyLifetime);
  return budget(t.reboot) + budget(t.info) + budget(t.erase) + (budget(t.program) + frameWait) * frames +
         budget(t.verify) + std::chrono::seconds(5);
}

}  // namespace flashgate::test
