// SPDX-License-Identifier: Apache-2.0
// The sequence's window for tests: records the log, the Program button, the outcome, and
// queues the engine's notifications for the test's own loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/notify_queue.h"
#include "sequence/sequence_window.h"

namespace flashgate::test {

class CTestWindow : public CSequenceWindow {
 public:
  void AppendLog(const std::string& text) override { log.push_back(text); }
  void ClearLog() override { log.clear(); }
  void EnableProgram(bool enable) override { programEnabled = enable; }
  std::optional<std::uint32_t> ReadDeviceAddress(std::string&) override { return address; }
  void StartProgressTimer() override { ++progressTimerStarts; }
  CNotifyTarget& NotifyTarget() override { return queue; }
  void RunEnded(ERunOutcome ended) override { outcome = ended; }

  std::vector<std::string> log;
  bool programEnabled = false;
  std::optional<std::uint32_t> address;
  int progressTimerStarts = 0;
  std::optional<ERunOutcome> outcome;
  CNotifyQueue queue;
};

}  // namespace flashgate::test
