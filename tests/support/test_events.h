// SPDX-License-Identifier: Apache-2.0
// What the sequence tells, for tests: the log, every change of state and the outcome; and a
// queue for the engine's notifications, which the test's own loop hands to the sequence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/notify_queue.h"
#include "sequence/sequence_events.h"

namespace flashgate::test {

class CTestEvents : public CSequenceEvents {
 public:
  void Log(const std::string& text) override { log.push_back(text); }
  void StateChanged(ESequenceState state) override { states.push_back(state); }
  void Ended(ERunOutcome ended) override { outcome = ended; }

  std::vector<std::string> log;
  std::vector<ESequenceState> states;
  std::optional<ERunOutcome> outcome;
  CNotifyQueue queue;
};

}  // namespace flashgate::test
