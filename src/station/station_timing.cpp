// SPDX-License-Identifier: Apache-2.0
#include "station/station_timing.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "sequence/reply_lifetime.h"

namespace flashgate {

bool StationTiming(const CTimingOptions& options, CSequenceTiming& timing, std::string& error) {
  timing = CSequenceTiming{};
  if (options.retries && *options.retries > kMaxRetries) {
    error = fmt::format("retries {}: at most {}", *options.retries, kMaxRetries);
    return false;
  }
  if (!(options.bootWaitSeconds >= kMinBootWaitS && options.bootWaitSeconds <= kMaxBootWaitS)) {
    error = fmt::format("boot wait {}: seconds from {} to {}", options.bootWaitSeconds, kMinBootWaitS, kMaxBootWaitS);
    return false;
  }
  if (options.replyLifetimeSeconds) {
    const double seconds = *options.replyLifetimeSeconds;
    if (!(seconds >= kReplyLifetimeMinS && seconds <= kReplyLifetimeMaxS)) {
      error = fmt::format("reply lifetime {}: seconds from {} to {}", seconds, kReplyLifetimeMinS, kReplyLifetimeMaxS);
      return false;
    }
    timing.quiet.replyLifetime = ReplyLifetimeFromSeconds(seconds);
  } else if (!ApplyReplyLifetimeFromEnvironment(timing, error)) {
    return false;
  }
  if (options.retries) {
    timing.erase.sends = timing.program.sends = timing.verify.sends = static_cast<std::uint16_t>(*options.retries + 1);
    timing.resend.limitSends = true;
  }
  // The loader is asked every info time-out for as long as the wait allows; a wait longer than
  // the most sends a request can count (27 minutes at 25 ms) asks it less often instead.
  const double waitMs = options.bootWaitSeconds * 1000.0;
  constexpr double kMostSends = 65535.0;
  if (waitMs / timing.info.timeoutMs > kMostSends) timing.info.timeoutMs = static_cast<std::uint16_t>(std::ceil(waitMs / kMostSends));
  timing.info.sends = static_cast<std::uint16_t>(std::clamp(std::ceil(waitMs / timing.info.timeoutMs), 1.0, kMostSends));
  if (options.fixedRebootPhase) timing.rebootPhase = ERebootPhase::Fixed;
  return true;
}

}  // namespace flashgate
