// SPDX-License-Identifier: Apache-2.0
#include "sequence/reply_lifetime.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace flashgate {

// Turns a number of seconds given as text into a clock duration within fixed bounds, and carries
// the environment's value through the same check into a run's timing. The timing is written only
// after the text has passed.
std::optional<std::chrono::steady_clock::duration> ParseReplyLifetime(const std::string& text, std::string& error) {
  // Not strtod: the window runs under the user's locale, where "2.5" may not be a number.
  double seconds = 0.0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Comparing end refuses trailing text such as "5s". from_chars accepts "nan", which would slip
  // through both range comparisons, hence isfinite.
  const bool number = fault == std::errc() && end == text.data() + text.size() && std::isfinite(seconds);
  if (!number || seconds < kReplyLifetimeMinS || seconds > kReplyLifetimeMaxS) {
    error = fmt::format("'{}' is not a reply lifetime: give seconds from {} to {}", text, kReplyLifetimeMinS,
                        kReplyLifetimeMaxS);
    return std::nullopt;
  }
  return ReplyLifetimeFromSeconds(seconds);
}

bool ApplyReplyLifetimeFromEnvironment(CSequenceTiming& timing, std::string& error) {
  const char* value = std::getenv(kReplyLifetimeVariable);
  // Unset and empty both count as success and leave the timing as it was.
  if (value == nullptr || *value == '\0') return true;
  const auto lifetime = ParseReplyLifetime(value, error);
  if (!lifetime) {
    error = fmt::format("{}: {}", kReplyLifetimeVariable, error);
    return false;
  }
  timing.quiet.replyLifetime = *lifetime;
  return true;
}

}  // namespace flashgate
