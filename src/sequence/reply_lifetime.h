// SPDX-License-Identifier: Apache-2.0
// How long a reply may still arrive after its request's last send, as a station sets it: the
// command line's --reply-lifetime, FLASHGATE_REPLY_LIFETIME, the window's setting replyLifetime,
// in seconds. It costs time only where a request nothing else checks follows a re-send (see
// CReplyDoubts), so it may be generous; what lies beyond it no wait can tell.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sequence/sequence_timing.h"

namespace flashgate {

inline constexpr double kReplyLifetimeMinS = 0.5;
inline constexpr double kReplyLifetimeMaxS = 600.0;
inline constexpr const char* kReplyLifetimeVariable = "FLASHGATE_REPLY_LIFETIME";

// Seconds as text ("5", "2.5"), within the bounds; empty with a reason for anything else.
std::optional<std::chrono::steady_clock::duration> ParseReplyLifetime(const std::string& text, std::string& error);
inline std::chrono::steady_clock::duration ReplyLifetimeFromSeconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}
// FLASHGATE_REPLY_LIFETIME, where it is set, into timing; false, with the variable named in
// error, for a value that is not a lifetime.
bool ApplyReplyLifetimeFromEnvironment(CSequenceTiming& timing, std::string& error);

}  // namespace flashgate
