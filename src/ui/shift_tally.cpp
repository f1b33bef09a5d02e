// SPDX-License-Identifier: Apache-2.0
#include "ui/shift_tally.h"

#include <fmt/format.h>

#include "platform/station.h"
#include "run/outcome_table.h"

namespace flashgate {

void CShiftTally::Add(const CDeviceResult& result) {
  const bool counted = (result.command == ECommand::Program || result.command == ECommand::Verify) &&
                       result.outcome != ERunOutcome::NotStarted && result.outcome != ERunOutcome::Busy;
  if (!counted) return;
  const bool passed = IsSuccess(result.outcome);
  ++(passed ? m_passed : m_failed);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(result.startedAt.time_since_epoch()).count();
  const std::string unit = result.unit.empty() ? result.device : fmt::format("{} at {}", result.unit, result.device);
  std::string outcome = OutcomeWords(OutcomeName(result.outcome));
  if (!result.notRecorded.empty()) outcome += ", not recorded";
  m_recent.push_front({fmt::format("{}  {}: {}", platform::LocalTimeOfDay(seconds), unit, outcome), passed});
  if (m_recent.size() > kRecent) m_recent.pop_back();
}

void CShiftTally::Reset() { *this = CShiftTally{}; }

std::string CShiftTally::Summary() const {
  if (m_passed + m_failed == 0) return "This shift: no unit yet";
  return fmt::format("This shift: {} passed, {} failed", m_passed, m_failed);
}

}  // namespace flashgate
