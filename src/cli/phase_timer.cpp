// SPDX-License-Identifier: Apache-2.0
#include "cli/phase_timer.h"

#include <fmt/format.h>

namespace flashgate::cli {

// Names the phases of a device's run and measures how long each lasted. The caller passes the
// current state to CPhaseTimer::Observe again and again; a change of phase name closes the open
// span and returns it for ReportPhase to write out. The empty name means that no phase is open.
const char* PhaseName(ESequenceState state) {
  switch (state) {
    case ESequenceState::Rebooting: return "rebooting";
    // Sharing one name makes these two states a single span.
    case ESequenceState::RebootingAndAsking:
    case ESequenceState::WaitingForLoader: return "waiting for boot loader";
    case ESequenceState::Checking: return "checking what the device holds";
    case ESequenceState::Erasing: return "erasing";
    case ESequenceState::Programming: return "programming";
    case ESequenceState::Verifying: return "verifying";
    case ESequenceState::Idle: return "";
  }
  return "";
}

// Erasing seen at 0.5 s and Programming at 2.0 s returns "erasing" with start 0.5 and duration
// 1.5. Leaving an unnamed phase returns nothing.
std::optional<CPhaseSpan> CPhaseTimer::Observe(ESequenceState state, Clock::time_point now) {
  const std::string phase = PhaseName(state);
  if (phase == m_phase) return std::nullopt;
  std::optional<CPhaseSpan> ended;
  if (!m_phase.empty()) {
    ended = CPhaseSpan{m_phase, std::chrono::duration<double>(m_phaseStart - m_runStart).count(),
                       std::chrono::duration<double>(now - m_phaseStart).count()};
  }
  m_phase = phase;
  m_phaseStart = now;
  return ended;
}

// Idle has the empty name, so observing it closes whatever is open; a second call finds nothing.
std::optional<CPhaseSpan> CPhaseTimer::Interrupt(Clock::time_point now) {
  auto open = Observe(ESequenceState::Idle, now);
  if (open) open->interrupted = true;
  return open;
}

void ReportPhase(COutput& output, const std::string& device, const CPhaseSpan& span) {
  if (!output.Verbose()) return;
  output.Note(fmt::format("flashgate: {}: {} from {:.3f} s, {} {:.3f} s", device, span.phase, span.startS,
                          span.interrupted ? "interrupted after" : "took", span.durationS));
  nlohmann::json event = {{"event", "phase"},         {"device", device},
                          {"phase", span.phase},      {"start_s", span.startS},
                          {"duration_s", span.durationS}};
  if (span.interrupted) event["interrupted"] = true;
  output.Event(event);
}

}  // namespace flashgate::cli
