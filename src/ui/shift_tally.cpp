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
  // InvalidInput with no phases is left out, while Interrupted with no phases counts. NotStarted
  // and Busy are left out even where phases are present.
  return (result.command == ECommand::Program || result.command == ECommand::Verify) &&
         result.outcome != ERunOutcome::NotStarted && result.outcome != ERunOutcome::Busy &&
         (!result.phases.empty() || result.outcome == ERunOutcome::Interrupted);
}

// The tally keeps a pointer to words, not a copy, so the CWords given must outlive it. m_began is
// the wall clock in whole seconds, the unit that AddRun's startedAt also uses.
CShiftTally::CShiftTally(const CWords& words)
    : m_words(&words),
      m_began(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

void CShiftTally::Add(const CDeviceResult& result) {
  if (!Counts(result)) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(result.startedAt.time_since_epoch()).count();
  AddRun(result.unit, result.device, result.outcome, seconds, !result.notRecorded.empty());
}

// The same rule as for the window's own results: a run of a unit that was begun.
void CShiftTally::Add(const CHistoryRow& row, std::int64_t startedAt) {
  if (row.state != "ended" || (row.command != "program" && row.command != "verify")) return;
  // A history row holds its outcome as a name, so it is looked up in the outcome table. A name the
  // table doesn't hold drops the row, counting neither a unit nor a retry.
  const std::vector<COutcomeRow> outcomes = AllOutcomes();
  const auto known =
      std::find_if(outcomes.begin(), outcomes.end(), [&](const COutcomeRow& each) { return row.outcome == each.name; });
  if (known == outcomes.end()) return;
  const ERunOutcome outcome = known->outcome;
  // The phases arrive as text here, so an empty string and an empty list "[]" both mean that
  // nothing was begun.
  const bool begun = !row.phases.empty() && row.phases != "[]";
  if (outcome == ERunOutcome::NotStarted || outcome == ERunOutcome::Busy || (!begun && outcome != ERunOutcome::Interrupted)) {
    return;
  }
  AddRun(row.unit, row.device, outcome, startedAt, false);
}

// Both Add overloads end here once a run is known to count. The run updates its unit first, and
// goes on to the recent list only if it is not older than what the unit already holds.
void CShiftTally::AddRun(const std::string& serial, const std::string& device, ERunOutcome outcome,
                         std::int64_t startedAt, bool notRecorded) {
  const bool passed = IsSuccess(outcome);
  // UnitKey makes "SN-1" and "sn-1 " one unit. A run without a serial takes the next number
  // instead ("#1", then "#2"), so two such runs never merge or count as retried.
  const std::string key = serial.empty() ? fmt::format("#{}", ++m_unnamedRuns) : UnitKey("", serial);
  CUnit& unit = m_units[key];
  // Counted before the age check below, so an older row still makes its unit retried: a pass at
  // 2000 followed by a failure from 1000 leaves the unit passed with two runs. Where two runs
  // start in the same second, the one added last wins.
  ++unit.runs;
  // Rows may come in any order: a unit is its latest run.
  if (unit.runs > 1 && startedAt < unit.latestAt) return;
  unit.state = passed ? EState::Passed : outcome == ERunOutcome::Interrupted ? EState::Stopped : EState::Failed;
  unit.latestAt = startedAt;
  // Kept in the outcome table's own words, since FailuresByCause groups by this text. Only the
  // line for the recent list is translated.
  unit.outcome = OutcomeWords(OutcomeName(outcome));
  const CWords& words = *m_words;
  const std::string name = serial.empty() ? device : Fill(words.Text("Shift", "{} at {}"), serial, device);
  std::string said = words.Word("Outcome", unit.outcome);
  if (notRecorded) said += words.Text("Shift", ", not recorded");
  // Entries stand in the order they were added, the last at the front, and the oldest falls off
  // the back beyond kRecent.
  m_recent.push_front({fmt::format("{}  {}: {}", platform::LocalTimeOfDay(startedAt), name, said), passed});
  if (m_recent.size() > kRecent) m_recent.pop_back();
}

// A fresh tally in the same language replaces this one: units, recent runs and the "#N" numbering
// are emptied, and m_began becomes the present time.
void CShiftTally::Reset() { *this = CShiftTally{*m_words}; }

std::size_t CShiftTally::Count(EState state) const {
  return static_cast<std::size_t>(
      std::count_if(m_units.begin(), m_units.end(), [&](const auto& unit) { return unit.second.state == state; }));
}

std::size_t CShiftTally::Retried() const {
  return static_cast<std::size_t>(
      std::count_if(m_units.begin(), m_units.end(), [](const auto& unit) { return unit.second.runs > 1; }));
}

// The map's key order gives the hours oldest first. An hour in which no unit passed or failed has
// no entry, so callers must not expect consecutive hours.
std::vector<CShiftTally::CHourCount> CShiftTally::ByHour() const {
  std::map<std::int64_t, CHourCount> hours;
  for (const auto& [key, unit] : m_units) {
    if (unit.state == EState::Stopped) continue;
    const std::int64_t hour = platform::LocalHourStart(unit.latestAt);
    CHourCount& count = hours[hour];
    count.hourStart = hour;
    // The conditional picks one of the two fields itself, not a copy, so the increment lands in
    // the map's entry.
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
  // The map hands the causes over in alphabetical order, and the stable sort keeps that order
  // among equal counts, so ties don't change places between calls.
  std::stable_sort(ordered.begin(), ordered.end(), [](const CCauseCount& a, const CCauseCount& b) { return a.units > b.units; });
  return ordered;
}

std::string CShiftTally::Summary() const {
  const CWords& words = *m_words;
  // Asks for units, not for passes or failures: a shift with one stopped unit reads "0 passed, 0
  // failed, 1 stopped".
  if (m_units.empty()) return words.Text("Shift", "This shift: no unit yet");
  std::string text = Fill(words.Text("Shift", "This shift: {} passed, {} failed"), Passed(), Failed());
  if (Stopped() > 0) text += Fill(words.Text("Shift", ", {} stopped"), Stopped());
  if (Retried() > 0) text += Fill(words.Text("Shift", "; {} retried"), Retried());
  return text;
}

}  // namespace flashgate
