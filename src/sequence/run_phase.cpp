// SPDX-License-Identifier: Apache-2.0
#include "sequence/run_phase.h"


namespace flashgate {
namespace {

// Maps the sequence's detailed states to the coarser phases an operator sees, and phases to their
// words. A caller goes from state to phase first, then asks for the name or the label; both come
// from the same row of one constant table, so the two forms stay together.
struct CPhaseRow {
  ERunPhase phase;
  const char* name;   // in sentences: "stopped while programming"
  const char* label;  // on its own: "Programming"
};

// None has to stay first, because RowOf falls back to the first row for a phase it can't find.
constexpr CPhaseRow kPhases[] = {
    {ERunPhase::None, "", ""},
    {ERunPhase::Rebooting, FG_WORD("Phase", "rebooting"), FG_WORD("Phase", "Rebooting")},
    {ERunPhase::WaitingForLoader, FG_WORD("Phase", "waiting for boot loader"), FG_WORD("Phase", "Waiting for boot loader")},
    {ERunPhase::Checking, FG_WORD("Phase", "checking what the device holds"),
     FG_WORD("Phase", "Checking what the device holds")},
    {ERunPhase::Erasing, FG_WORD("Phase", "erasing"), FG_WORD("Phase", "Erasing")},
    {ERunPhase::Programming, FG_WORD("Phase", "programming"), FG_WORD("Phase", "Programming")},
    {ERunPhase::Verifying, FG_WORD("Phase", "verifying"), FG_WORD("Phase", "Verifying")},
};

const CPhaseRow& RowOf(ERunPhase phase) {
  for (const CPhaseRow& row : kPhases) {
    if (row.phase == phase) return row;
  }
  return kPhases[0];
}

}  // namespace

// The switch has no default, so a compiler can warn when a new state lacks a case; the return
// after it covers values outside the enumeration.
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

const char* PhaseName(ERunPhase phase) { return RowOf(phase).name; }

// Only the label is looked up in words; PhaseName returns the table's text as it stands.
std::string PhaseLabel(ERunPhase phase, const CWords& words) { return words.Word("Phase", RowOf(phase).label); }

}  // namespace flashgate
