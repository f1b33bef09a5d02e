// SPDX-License-Identifier: Apache-2.0
#include "cli/cli_window.h"

#include "cli/interrupt.h"

namespace flashgate::cli {
namespace {

using namespace std::chrono_literals;

// The progress bar's label for the request being sent.
const char* ProgressLabel(std::uint8_t command) {
  switch (command) {
    case CMD_INFO: return "Waiting for boot loader";
    case CMD_ERASE: return "Erasing";
    case CMD_PROGRAM: return "Programming";
    case CMD_VERIFY: return "Verifying";
    // A reboot request lands here too: null makes ShowProgress return before it asks the link for
    // any figures.
    default: return nullptr;
  }
}

}  // namespace

void CCliWindow::ShowProgress(CLoaderLink& link) {
  const std::uint8_t command = link.CurrentCommand();
  const char* phase = ProgressLabel(command);
  if (phase == nullptr) return;
  CProgress progress{phase, 0, 0, false};
  // Programming counts in bytes from its own counters; the other phases draw nothing while
  // GetProgress has no figures to give.
  if (command == CMD_PROGRAM) {
    progress.bytes = true;
    link.GetProgramBytes(progress.position, progress.range);
  } else {
    std::uint32_t position = 0;
    std::uint32_t range = 0;
    if (!link.GetProgress(position, range)) return;
    progress.position = position;
    progress.range = range;
  }
  m_output.Progress(progress);
}

void CCliWindow::ObservePhase(const CProgramSequence& sequence) {
  if (const auto ended = m_phases.Observe(sequence.State())) ReportPhase(m_output, m_device, *ended);
}

// Handles notifications one at a time until m_outcome is set; nullopt means an interrupt came
// first. The loop tests the outcome before the interrupt, so a run that has just ended still
// returns its result.
std::optional<ERunOutcome> CCliWindow::Run(CProgramSequence& sequence) {
  // Observed before the first wait, so the phase tracker sees the starting state before a
  // notification can change it.
  ObservePhase(sequence);
  while (!m_outcome) {
    if (Interrupted()) {
      if (const auto open = m_phases.Interrupt()) ReportPhase(m_output, m_device, *open);
      return std::nullopt;
    }
    // The wait is bounded so that, with no notifications arriving, an interrupt is still noticed
    // and progress redrawn about every 100 ms.
    if (auto notification = m_queue.Wait(100ms)) {
      sequence.OnNotification(*notification);
      ObservePhase(sequence);
    }
    // Tested again because the outcome may have been set since the top of the loop; no progress is
    // drawn after it.
    if (!m_outcome) ShowProgress(sequence.Link());
  }
  return m_outcome;
}

std::string InterruptedMessage(std::uint8_t command) {
  switch (command) {
    case CMD_REBOOT:
      return "Interrupted while asking the application to reboot: the device may now be starting its boot loader";
    case CMD_INFO:
      return "Interrupted while waiting for the boot loader: the device may be left in its boot loader";
    case CMD_ERASE:
    case CMD_PROGRAM:
    case CMD_VERIFY: {
      const std::string phase = command == CMD_ERASE ? "erasing" : command == CMD_PROGRAM ? "programming" : "verifying";
      return "Interrupted while " + phase +
             ": the device is left in its boot loader without a verified application; program it again";
    }
    default:
      return "Interrupted";
  }
}

}  // namespace flashgate::cli
