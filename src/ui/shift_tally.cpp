// SPDX-License-Identifier: Apache-2.0
#include "ui/shift_tally.h"

#include <algorithm>

#include <fmt/format.h>

#include "history/unit_pool.h"
#include "platform/station.h"
#include "run/outcome_table.h"

namespace flashgate {

// A run refused before anything was sent has no phase; one the technician stopped counts even
// so: it was begun.
bool CShiftTally::Counts(const CDeviceResult& result) {
  return (result.command == ECommand::Program || result.command == ECommand::Verify) &&
         result.outcome != ERunOutcome::NotStarted && result.outcome != ERunOutcome::Busy &&
         (!result.phases.empty() || result.outcome == ERunOutcome::Interrupted);
}

void CShiftTally::Add(const CDeviceResult& result) {
  if (!Counts(result)) return;
  const bool passed = IsSuccess(result.outcome);
  const std::string key = result.unit.empty() ? fmt::format("#{}", ++m_unnamedRuns) : UnitKey("", result.unit);
  CUnit& unit = m_units[key];
  ++unit.runs;
  unit.state = passed ? EState::Passed : result.outcome == ERunOutcome::Interrupted ? EState::Stopped : EState::Failed;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(result.startedAt.time_since_epoch()).count();
  unit.latestAt = seconds;
  unit.outcome = OutcomeWords(OutcomeName(result.outcome));
  const std::string name = result.unit.empty() ? result.device : fmt::format("{} at {}", result.unit, result.device);
  std::string outcome = OutcomeWords(OutcomeName(result.outcome));
  if (!result.notRecorded.empty()) outcome += ", not recorded";
  m_recent.push_front({fmt::format("{}  {}: {}", platform::LocalTimeOfDay(seconds), name, outcome), passed});
  if (m_recent.size() > kRecent) m_recent.pop_back();
}

void CShiftTally::Reset() { *this = CShiftTally{}; }

std::size_t CShiftTally::Count(EState state) const {
  return static_cast<std::size_t>(
      std::count_if(m_units.begin(), m_units.end(), [&](const auto& unit) { return unit.second.state == state; }));
}

std::size_t CShiftTally::Retried() const {
  return static_cast<std::size_t>(
      std::count_if(m_units.begin(), m_units.end(), [](const auto& unit) { return unit.second.runs > 1; }));
}

std::vector<CShiftTally::CHourCount> CShiftTally::ByHour() const {
  std::map<std::int64_t, CHourCount> hours;
  for (const auto& [key, unit] : m_units) {
    if (unit.state == EState::Stopped) continue;
    const std::int64_t hour = platform::LocalHourStart(unit.latestAt);
    CHourCount& count = hours[hour];
    count.hourStart = hour;
    ++(unit.state == EState::Passed ? count.passed : count.failed);
  }
  std::vector<CHourCount> ordered;
  for (const auto& [hour, count] : hours) ordered.push_back(count);
  return ordered;
}

std::vector<CShiftTally::CCauseCount> CShiftTally::FailuresByCause() const {
  std::map<std::string, std::size_t> causes;
  for (const auto& [key, unit] : m_units) {
    if (unit.state == EState::Failed) ++causes[unit.outcome];
  }
  std::vector<CCauseCount> ordered;
  for (const auto& [outcome, units] : causes) ordered.push_back({outcome, units});
  std::stable_sort(ordered.begin(), ordered.end(), [](const CCauseCount& a, const CCauseCount& b) { return a.units > b.units; });
  return ordered;
}

std::string CShiftTally::Summary() const {
  if (m_units.empty()) return "This shift: no unit yet";
  std::string text = fmt::format("This shift: {} passed, {} failed", Passed(), Failed());
  if (Stopped() > 0) text += fmt::format(", {} stopped", Stopped());
  if (Retried() > 0) text += fmt::format("; {} retried", Retried());
  return text;
}

}  // namespace flashgate
