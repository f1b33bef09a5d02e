// SPDX-License-Identifier: Apache-2.0
// The shift at one window, for the technician without opening the history: how many units
// passed, failed and were stopped since the window opened (or since its counts were reset),
// each unit by its latest result, and how many were run more than once; and the last runs with
// their results and times, newest first. A unit is its scanned serial (trimmed, whatever its
// case), or, without one, each run is a unit of its own. Only runs of program and verify count,
// and only units that ran here: one never started (a question declined, a file or its data
// refused, another run holding it) was not programmed by this window either way. Nothing here
// knows of Qt.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "history/history_row.h"
#include "run/device_result.h"
#include "run/words.h"

namespace flashgate {

class CShiftTally {
 public:
  static constexpr std::size_t kRecent = 8;
  struct CEntry {
    std::string text;  // "10:31:02  SN-0042 at 127.0.0.11: verified"
    bool passed = false;
  };

  // words: the language of Recent and Summary; the outcomes (the chart's causes) stay the
  // outcome table's, for whoever shows them to translate.
  explicit CShiftTally(const CWords& words = kEnglish);

  // Whether a result is a unit's run in the shift's counts.
  static bool Counts(const CDeviceResult& result);
  void Add(const CDeviceResult& result);
  // A run as the line's history holds it, begun at startedAt (seconds since 1970), counted as
  // the window counts its own runs: the whole line's shift from the rows of every station.
  void Add(const CHistoryRow& row, std::int64_t startedAt);
  // When the shift began, in seconds since 1970: when the window opened, or New shift.
  std::int64_t Began() const { return m_began; }
  void Reset();
  std::size_t Passed() const { return Count(EState::Passed); }
  std::size_t Failed() const { return Count(EState::Failed); }
  std::size_t Stopped() const { return Count(EState::Stopped); }
  std::size_t Retried() const;
  const std::deque<CEntry>& Recent() const { return m_recent; }
  // The shift as a picture: units passed and failed in each hour on this computer's clock (a
  // unit in the hour of its latest run), oldest first, and the failed units by their outcome,
  // most first.
  struct CHourCount {
    std::int64_t hourStart = 0;  // seconds since 1970
    std::size_t passed = 0;
    std::size_t failed = 0;
  };
  struct CCauseCount {
    std::string outcome;  // in words, as the outcome table names it: "no response"
    std::size_t units = 0;
  };
  std::vector<CHourCount> ByHour() const;
  std::vector<CCauseCount> FailuresByCause() const;
  // "This shift: 41 passed, 2 failed, 1 stopped; 3 retried" (stopped and retried where there
  // are any); "This shift: no unit yet".
  std::string Summary() const;

 private:
  enum class EState { Passed, Failed, Stopped };
  struct CUnit {
    EState state = EState::Failed;
    std::size_t runs = 0;
    std::int64_t latestAt = 0;  // its latest run's start, seconds since 1970
    std::string outcome;        // its latest run's, in words
  };
  std::size_t Count(EState state) const;
  void AddRun(const std::string& serial, const std::string& device, ERunOutcome outcome, std::int64_t startedAt,
              bool notRecorded);

  const CWords* m_words;
  std::int64_t m_began = 0;
  std::map<std::string, CUnit> m_units;  // by serial; "#N" for the Nth run without one
  std::size_t m_unnamedRuns = 0;
  std::deque<CEntry> m_recent;
};

}  // namespace flashgate
