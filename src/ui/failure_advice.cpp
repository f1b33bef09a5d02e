// SPDX-License-Identifier: Apache-2.0
#include "ui/failure_advice.h"

#include <fmt/format.h>

#include "run/outcome_table.h"
#include "sequence/run_phase.h"
#include "sequence/verify_report.h"

namespace flashgate {
namespace {

// The phase a run was in when it ended: its last span.
std::string LastPhase(const CDeviceResult& result) { return result.phases.empty() ? std::string() : result.phases.back().phase; }

bool Is(const std::string& phase, ERunPhase named) { return phase == PhaseName(named); }

std::string LossNote(const CDeviceResult& result, const CWords& words) {
  if (result.Lost() < kManyResends) return {};
  return Fill(words.Text("Advice", "; the link is losing packets ({} requests were sent again)"), result.resends);
}

// The boot loader answered, then went silent: where it stopped says what the unit holds now.
CFailureAdvice StoppedAnswering(const CDeviceResult& result, const std::string& phase, const CWords& words) {
  const std::string cause = Fill(words.Text("Advice", "the unit stopped answering while {}{}"), words.Word("Phase", phase),
                                 LossNote(result, words));
  const std::string fixLink = result.Lost() >= kManyResends ? words.Text("Advice", "check the cable and the switch, then ") : "";
  // An erase that was not answered may or may not have run: only what is known is said.
  if (Is(phase, ERunPhase::Erasing)) {
    return {cause, Fill(words.Text("Advice", "the unit may be erased and waits in its boot loader: {}Program again"), fixLink)};
  }
  if (Is(phase, ERunPhase::Programming)) {
    return {cause, Fill(words.Text("Advice", "the unit is erased and waits in its boot loader: {}Program again"), fixLink)};
  }
  if (Is(phase, ERunPhase::Verifying)) {
    return {cause, Fill(words.Text("Advice", "the unit is programmed but not verified and waits in its boot loader: "
                                             "{}Program again"),
                        fixLink)};
  }
  return {cause, Fill(words.Text("Advice", "nothing was erased; the unit waits in its boot loader: {}try again"), fixLink)};
}

CFailureAdvice NoAnswer(const CDeviceResult& result, const CWords& words) {
  if (!result.loaderAnswered) {
    // Nothing answered: an application that reboots answers nothing either, so a unit that is off
    // and one whose boot loader never starts look the same from here.
    return {words.Text("Advice", "the unit never answered") + LossNote(result, words),
            words.Text("Advice", "check power, cable and address; this tool cannot tell a unit that is off from one "
                                 "whose boot loader does not start: if it is on and cabled, power it off and on and "
                                 "Program again")};
  }
  return StoppedAnswering(result, LastPhase(result), words);
}

// The device's CRC differs from the file's over what was written: the flash did not keep what
// was sent. Once may be a write that did not hold; again, or on a unit whose flash once held an
// image, points to the flash.
CFailureAdvice Mismatch(const CDeviceResult& result, const CUnitPast& past, const CWords& words) {
  const std::string crcs = VerifyFailureText(result.report, words);
  if (past.mismatchedLastTime || past.verifiedBefore) {
    return {crcs +
                (past.mismatchedLastTime ? words.Text("Advice", ", as in its last attempt")
                                         : words.Text("Advice", ", though this unit was verified before")) +
                words.Text("Advice", "; its flash is likely defective"),
            words.Text("Advice", "set the unit aside for repair; it waits in its boot loader with an unverified image")};
  }
  return {crcs + LossNote(result, words),
          words.Text("Advice", "the unit waits in its boot loader with an unverified image: Program again; a second "
                               "mismatch on this unit points to defective flash")};
}

// Where the stop left the unit: the recorded reason in English, the same words from the phase
// the run was in for another language.
std::string StoppedWhere(const CDeviceResult& result, const CWords& words) {
  if (words.translate == nullptr || result.phases.empty()) return result.reason;
  for (const ERunPhase phase : {ERunPhase::Rebooting, ERunPhase::WaitingForLoader, ERunPhase::Checking, ERunPhase::Erasing,
                                ERunPhase::Programming, ERunPhase::Verifying}) {
    if (Is(LastPhase(result), phase)) return InterruptedMessage(phase, words);
  }
  return result.reason;
}

}  // namespace

CFailureAdvice AdviceFor(const CDeviceResult& result, const CUnitPast& past, const CWords& words) {
  if (IsSuccess(result.outcome)) return {};
  switch (result.outcome) {
    case ERunOutcome::NoResponse:
      // A send the system refused is not silence: its reason is the cause.
      if (!result.systemError.empty()) {
        return {result.reason, words.Text("Advice", "check this computer's network settings (route, firewall), then try again")};
      }
      return NoAnswer(result, words);
    case ERunOutcome::VerificationFailed:
      if (CrcMismatched(result.report)) return Mismatch(result, past, words);
      // Every CRC matched, but the link's waits could not rule out that a late reply stood in
      // for a lost request: nothing points at the flash.
      return {VerifyFailureText(result.report, words) + LossNote(result, words),
              words.Text("Advice", "the unit is programmed but not verified and waits in its boot loader: check the "
                                   "cable and the switch (replies came late or repeated), then Program again")};
    case ERunOutcome::PortFailed:
    case ERunOutcome::LocalFailure:
      return {Fill(words.Text("Advice", "a port or system error: {}"),
                   result.reason.empty() ? words.Text("Advice", "no reason given") : result.reason),
              words.Text("Advice", "nothing reached the unit: fix this computer's side, then try again")};
    case ERunOutcome::InvalidInput: return {result.reason, words.Text("Advice", "correct the address or the file")};
    case ERunOutcome::Interrupted:
      return {words.Text("Advice", "the run was stopped"), StoppedWhere(result, words)};
    case ERunOutcome::NotStarted:
      return {words.Text("Advice", "the run was stopped before this unit's turn"), words.Text("Advice", "nothing was sent to it")};
    case ERunOutcome::Busy:
      return {result.reason, words.Text("Advice", "wait for that run to end, or check that no other station or window "
                                                  "works on this address")};
    case ERunOutcome::UnitDataDiffers:
      return {result.reason, words.Text("Advice", "nothing was erased: check the unit's label against the unit itself; "
                                                  "where the unit is right and its old data may go, program it with "
                                                  "--rewrite-unit-data")};
    default: return {result.reason, words.Text("Advice", "try again")};
  }
}

}  // namespace flashgate
