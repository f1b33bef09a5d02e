// SPDX-License-Identifier: Apache-2.0
// Where a run stands, and the one table of words for it: the progress bar, the live view,
// --verbose, JSON and the window all name a phase from here.
#pragma once

#include <string>

#include "run/words.h"

namespace flashgate {

// Each state waits for exactly one reply and one time-out (the table in program_sequence.cpp);
// any other notification is dropped and counted.
enum class ESequenceState {
  Idle,
  Rebooting,           // reboot request to the application (UDP 6231) alone: Reset, fixed phase
  RebootingAndAsking,  // reboot request and info request to the boot loader (UDP 6232) at once
  WaitingForLoader,    // info request alone
  CheckingUnitData,  // before any erase: does the device hold this unit's data, or none?
  Checking,  // verify before any erase: does the device already hold the file?
  Erasing,
  Programming,
  Verifying,
};

// What an operator sees of the states: the two that wait for the loader are one phase.
enum class ERunPhase { None, Rebooting, WaitingForLoader, Checking, Erasing, Programming, Verifying };

ERunPhase PhaseOf(ESequenceState state);
// "waiting for boot loader"; empty for None.
const char* PhaseName(ERunPhase phase);
// The same with a capital, for the head of a bar or a label: "Waiting for boot loader".
std::string PhaseLabel(ERunPhase phase, const CWords& words = kEnglish);

}  // namespace flashgate
