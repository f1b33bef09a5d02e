// SPDX-License-Identifier: Apache-2.0
// The shift at one window, for the technician without opening the history: how many units
// passed and failed since the window opened (or since its counts were reset), and the last
// units with their results and times, newest first. Only runs of program and verify count, and
// only units that ran here: one never started, or refused because another run held it, was not
// programmed by this window either way. Nothing here knows of Qt.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "run/device_result.h"

namespace flashgate {

class CShiftTally {
 public:
  static constexpr std::size_t kRecent = 8;
  struct CEntry {
    std::string text;  // "10:31:02  SN-0042 at 127.0.0.11: verified"
    bool passed = false;
  };

  void Add(const CDeviceResult& result);
  void Reset();
  std::size_t Passed() const { return m_passed; }
  std::size_t Failed() const { return m_failed; }
  const std::deque<CEntry>& Recent() const { return m_recent; }
  // "This shift: 12 passed, 1 failed"; "This shift: no unit yet".
  std::string Summary() const;

 private:
  std::size_t m_passed = 0;
  std::size_t m_failed = 0;
  std::deque<CEntry> m_recent;
};

}  // namespace flashgate
