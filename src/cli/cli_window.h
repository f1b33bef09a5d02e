// SPDX-License-Identifier: Apache-2.0
// The command line's side of the programming sequence: log lines go to the output, the
// engine's notifications to a FIFO that Run() drains until the run ends or Ctrl-C.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_output.h"
#include "cli/phase_timer.h"
#include "protocol/notify_queue.h"
#include "sequence/program_sequence.h"

namespace flashgate::cli {

class CCliWindow : public CSequenceWindow {
 public:
  CCliWindow(COutput& output, const std::string& device, std::uint32_t address)
      : m_output(output), m_device(device), m_address(address), m_phases(CPhaseTimer::Clock::now()) {}

  void AppendLog(const std::string& text) override { m_output.Log(text); }
  void ClearLog() override {}
  void EnableProgram(bool) override {}
  std::optional<std::uint32_t> ReadDeviceAddress(std::string&) override { return m_address; }
  void StartProgressTimer() override {}
  CNotifyTarget& NotifyTarget() override { return m_queue; }
  void RunEnded(ERunOutcome outcome) override {
    if (!m_outcome) m_outcome = outcome;
  }

  // Handles notifications until the run ends (its outcome) or Ctrl-C (empty; the phase it
  // was in is reported).
  std::optional<ERunOutcome> Run(CProgramSequence& sequence);

 private:
  void ShowProgress(CLoaderLink& link);
  void ObservePhase(const CProgramSequence& sequence);

  COutput& m_output;
  std::string m_device;
  std::uint32_t m_address;
  CPhaseTimer m_phases;
  CNotifyQueue m_queue;
  std::optional<ERunOutcome> m_outcome;
};

// Where an interrupted run leaves the device, for the operator.
std::string InterruptedMessage(std::uint8_t command);

}  // namespace flashgate::cli
