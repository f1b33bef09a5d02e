// SPDX-License-Identifier: Apache-2.0
#include "cli/progress_line.h"

#include <algorithm>

#include <fmt/format.h>

namespace flashgate::cli {
namespace {

constexpr std::size_t kWidestBar = 30;
constexpr std::size_t kNarrowestBar = 10;
constexpr std::size_t kPhaseField = 24;  // phases line up on a terminal of usual width

std::string Bar(double fraction, std::size_t width) {
  const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(width));
  std::string bar(width + 2, '.');
  bar.front() = '[';
  bar.back() = ']';
  bar.replace(1, filled, filled, '#');
  return bar;
}

}  // namespace

std::string FitProgressLine(const std::string& phase, double fraction, const std::vector<std::string>& extras,
                            std::size_t columns) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // The last column is left free: on some terminals writing there wraps at once.
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  const std::string percent = fmt::format("{:3.0f}%", fraction * 100.0);
  for (std::size_t kept = extras.size() + 1; kept-- > 0;) {
    std::string tail;
    for (std::size_t i = 0; i < kept; ++i) tail += "  " + extras[i];
    const std::size_t label = std::max(phase.size(), room >= 80 ? kPhaseField : std::size_t{0});
    const std::size_t fixed = label + 1 + 2 + 1 + percent.size() + tail.size();  // "label [bar] pct tail"
    if (fixed + kNarrowestBar > room) continue;
    const std::size_t bar = std::min(kWidestBar, room - fixed);
    return fmt::format("{:<{}} {} {}{}", phase, label, Bar(fraction, bar), percent, tail);
  }
  // Too narrow for any bar: the phase and its percentage, cut to fit.
  return (phase + " " + percent).substr(0, room);
}

}  // namespace flashgate::cli
