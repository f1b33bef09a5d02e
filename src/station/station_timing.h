// SPDX-License-Identifier: Apache-2.0
// The programs' timing table, from what a front end was told: re-sends counted (--retries, a
// Python keyword), how long the boot loader is asked for, the reply lifetime (given, else
// FLASHGATE_REPLY_LIFETIME, else the table's) and the fixed reboot phase. One place, so the
// command line and Python give the same table for the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sequence/sequence_timing.h"

namespace flashgate {

inline constexpr unsigned kMaxRetries = 999;
inline constexpr double kMinBootWaitS = 0.2;
inline constexpr double kMaxBootWaitS = 3600.0;

struct CTimingOptions {
  // Re-sends after the first send of each erase, program and verify request; none: the table's
  // (an erase three times, a frame or verify as often as fits its whole time).
  std::optional<unsigned> retries;
  double bootWaitSeconds = 12.0;
  std::optional<double> replyLifetimeSeconds;
  bool fixedRebootPhase = false;
};

// False, with a reason naming what was wrong, for a value out of its range or a
// FLASHGATE_REPLY_LIFETIME that holds no lifetime.
bool StationTiming(const CTimingOptions& options, CSequenceTiming& timing, std::string& error);

}  // namespace flashgate
