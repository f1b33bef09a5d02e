// SPDX-License-Identifier: Apache-2.0
#include "run/phase_timer.h"

namespace flashgate {


// Phases are compared by name, so two states sharing a name keep one span open.
std::optional<CPhaseSpan> CPhaseTimer::Observe(ESequenceState state, Clock::time_point now) {
  const std::string phase = PhaseName(PhaseOf(state));
  if (phase == m_phase) return std::nullopt;
  std::optional<CPhaseSpan> ended;
  // With no earlier phase nothing is returned, but the new start is still recorded.
  if (!m_phase.empty()) {
    ended = CPhaseSpan{m_phase, std::chrono::duration<double>(m_phaseStart - m_runStart).count(),
                       std::chrono::duration<double>(now - m_phaseStart).count()};
  }
  m_phase = phase;
  m_phaseStart = now;
  return ended;
}

std::optional<CPhaseSpan> CPhaseTimer::Interrupt(Clock::time_point now) {
  // Observing Idle closes the phase, so a second call returns nothing.
  auto open = Observe(ESequenceState::Idle, now);
  if (open) open->interrupted = true;
  return open;
}


}  // namespace flashgate
