// SPDX-License-Identifier: Apache-2.0
// The one table of outcomes: for each, its JSON name, its exit status and whether it is a
// success; the order in which many devices' statuses make the run's; and every sentence that
// tells an operator how a run ended, on the command line and in the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/run_outcome.h"
#include "sequence/run_phase.h"
#include "sequence/verify_report.h"

namespace flashgate {

enum class ECommand { Program, Verify, Reset, Info, Inspect };
// "program", "verify", "reset", "info", "inspect".
const char* CommandName(ECommand command);
// Program and verify send a firmware file; reset and info send none.
inline bool SendsFile(ECommand command) { return command == ECommand::Program || command == ECommand::Verify; }

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitVerificationFailed = 1;
inline constexpr int kExitNoResponse = 2;
inline constexpr int kExitInvalidInput = 3;
inline constexpr int kExitLocalFailure = 4;
// verify: every byte the device can check matched, but the file has bytes it cannot (boot flash).
inline constexpr int kExitPartlyVerified = 5;
// Another Flashgate run on this computer holds the device's address; nothing was sent to it.
inline constexpr int kExitBusy = 6;
// Stopped as by SIGINT; the program that stops a run may give another status (143 for SIGTERM).
inline constexpr int kExitInterrupted = 130;

// Losses at which a run is said to have a link that loses packets: a sound link loses none or a few.
inline constexpr std::uint64_t kManyResends = 8;

struct COutcomeRow {
  ERunOutcome outcome;
  const char* name;  // as JSON names it: "verified", "no_response", ...
  int exitCode;      // kExitInterrupted for the two that a stop gives
  bool success;
};

const COutcomeRow& OutcomeRow(ERunOutcome outcome);
inline const char* OutcomeName(ERunOutcome outcome) { return OutcomeRow(outcome).name; }
inline int ExitCodeFor(ERunOutcome outcome) { return OutcomeRow(outcome).exitCode; }
inline bool IsSuccess(ERunOutcome outcome) { return OutcomeRow(outcome).success; }
// An outcome's name as words for a person: "no_response" reads "no response".
std::string OutcomeWords(std::string name);
std::vector<COutcomeRow> AllOutcomes();
// The status of a run whose devices ended with these statuses: 0 only when every one is 0, else
// the worst in this order: an interrupt (128 and up); a local fault (4), which can hide
// anything; a bad input never tried (3); a unit another run holds (6), a mistake of the line's
// set-up, not of the unit; a wrong CRC (1), a device that answered but holds the wrong image;
// silence (2); then what could not be checked (5).
int RunExitCode(const std::vector<int>& exitCodes);

// What a finished run knows beyond its outcome, for the words.
struct COutcomeFacts {
  ECommand command = ECommand::Program;
  std::string device;
  CVerifyReport report;
  std::string detail;         // the system's reason (a socket, a refused send); may be empty
  std::string loaderVersion;  // info
  ERunPhase stoppedIn = ERunPhase::None;  // Interrupted: where the run was
  bool silentAfterErase = false;  // NoResponse: the device answered the erase, then no frame
  std::uint64_t lost = 0;         // requests or their replies the link lost (and sent again)
  std::uint64_t requests = 0;
};

// "; the link lost 312 of 6,000 requests or their replies: check the cable and the switch"
// where it lost many; empty where it did not.
std::string LinkNote(const COutcomeFacts& facts, const CWords& words = kEnglish);
// The command line's result line: "Result: success: the device verified the firmware ...".
std::string ResultLine(ERunOutcome outcome, const COutcomeFacts& facts);
// Why the run did not succeed, for stderr and the JSON reason; empty for a success.
std::string FailureReason(ERunOutcome outcome, const COutcomeFacts& facts);
// The window's result line, with the time the run took.
std::string WindowResultText(ERunOutcome outcome, const COutcomeFacts& facts, double seconds,
                             const CWords& words = kEnglish);
// Where a run stopped in phase leaves the device, for the operator.
std::string InterruptedMessage(ERunPhase phase, const CWords& words = kEnglish);

}  // namespace flashgate
