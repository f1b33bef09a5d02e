// SPDX-License-Identifier: Apache-2.0
#include "sequence/run_phase.h"

#include <cctype>

namespace flashgate {
namespace {

struct CPhaseRow {
  ERunPhase phase;
  const char* name;
};

constexpr CPhaseRow kPhases[] = {
    {ERunPhase::None, ""},
    {ERunPhase::Rebooting, "rebooting"},
    {ERunPhase::WaitingForLoader, "waiting for boot loader"},
    {ERunPhase::Checking, "checking what the device holds"},
    {ERunPhase::Erasing, "erasing"},
    {ERunPhase::Programming, "programming"},
    {ERunPhase::Verifying, "verifying"},
};

}  // namespace

ERunPhase PhaseOf(ESequenceState state) {
  switch (state) {
    case ESequenceState::Idle: return ERunPhase::None;
    case ESequenceState::Rebooting: return ERunPhase::Rebooting;
    case ESequenceState::RebootingAndAsking:
    case ESequenceState::WaitingForLoader: return ERunPhase::WaitingForLoader;
    case ESequenceState::CheckingUnitData:
    case ESequenceState::Checking: return ERunPhase::Checking;
    case ESequenceState::Erasing: return ERunPhase::Erasing;
    case ESequenceState::Programming: return ERunPhase::Programming;
    case ESequenceState::Verifying: return ERunPhase::Verifying;
  }
  return ERunPhase::None;
}

const char* PhaseName(ERunPhase phase) {
  for (const CPhaseRow& row : kPhases) {
    if (row.phase == phase) return row.name;
  }
  return "";
}

std::string PhaseLabel(ERunPhase phase) {
  std::string label = PhaseName(phase);
  if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  return label;
}

}  // namespace flashgate
