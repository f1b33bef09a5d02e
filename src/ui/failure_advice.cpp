// SPDX-License-Identifier: Apache-2.0
#include "ui/failure_advice.h"

#include <fmt/format.h>

#include "sequence/run_phase.h"
#include "sequence/verify_report.h"

namespace flashgate {
namespace {

// The phase a run was in when it ended: its last span.
std::string LastPhase(const CDeviceResult& result) { return result.phases.empty() ? std::string() : result.phases.back().phase; }

bool Is(const std::string& phase, ERunPhase named) { return phase == PhaseName(named); }

std::string LossNote(const CDeviceResult& result) {
  if (result.Lost() < kManyResends) return {};
  return fmt::format("; the link is losing packets ({} requests were sent again)", result.resends);
}

// The boot loader answered, then went silent: where it stopped says what the unit holds now.
CFailureAdvice StoppedAnswering(const CDeviceResult& result, const std::string& phase) {
  const std::string cause = fmt::format("the unit stopped answering while {}{}", phase, LossNote(result));
  const std::string fixLink = result.Lost() >= kManyResends ? "check the cable and the switch, then " : "";
  // An erase that was not answered may or may not have run: only what is known is said.
  if (Is(phase, ERunPhase::Erasing)) {
    return {cause, "the unit may be erased and waits in its boot loader: " + fixLink + "Program again"};
  }
  if (Is(phase, ERunPhase::Programming)) {
    return {cause, "the unit is erased and waits in its boot loader: " + fixLink + "Program again"};
  }
  if (Is(phase, ERunPhase::Verifying)) {
    return {cause, "the unit is programmed but not verified and waits in its boot loader: " + fixLink + "Program again"};
  }
  return {cause, "nothing was erased; the unit waits in its boot loader: " + fixLink + "try again"};
}

CFailureAdvice NoAnswer(const CDeviceResult& result) {
  if (!result.loaderAnswered) {
    // Nothing answered: an application that reboots answers nothing either, so a unit that is off
    // and one whose boot loader never starts look the same from here.
    return {"the unit never answered" + LossNote(result),
            "check power, cable and address; this tool cannot tell a unit that is off from one whose boot loader "
            "does not start: if it is on and cabled, power it off and on and Program again"};
  }
  return StoppedAnswering(result, LastPhase(result));
}

// The device's CRC differs from the file's over what was written: the flash did not keep what
// was sent. Once may be a write that did not hold; again, or on a unit whose flash once held an
// image, points to the flash.
CFailureAdvice Mismatch(const CDeviceResult& result, const CUnitPast& past) {
  const std::string crcs = VerifyFailureText(result.report);
  if (past.mismatchedLastTime || past.verifiedBefore) {
    return {crcs + (past.mismatchedLastTime ? ", as in its last attempt" : ", though this unit was verified before") +
                "; its flash is likely defective",
            "set the unit aside for repair; it waits in its boot loader with an unverified image"};
  }
  return {crcs + LossNote(result), "the unit waits in its boot loader with an unverified image: Program again; a second "
                                   "mismatch on this unit points to defective flash"};
}

}  // namespace

CFailureAdvice AdviceFor(const CDeviceResult& result, const CUnitPast& past) {
  if (IsSuccess(result.outcome)) return {};
  switch (result.outcome) {
    case ERunOutcome::NoResponse:
      // A send the system refused is not silence: its reason is the cause.
      if (!result.systemError.empty()) {
        return {result.reason, "check this computer's network settings (route, firewall), then try again"};
      }
      return NoAnswer(result);
    case ERunOutcome::VerificationFailed:
      if (CrcMismatched(result.report)) return Mismatch(result, past);
      // Every CRC matched, but the link's waits could not rule out that a late reply stood in
      // for a lost request: nothing points at the flash.
      return {VerifyFailureText(result.report) + LossNote(result),
              "the unit is programmed but not verified and waits in its boot loader: check the cable and the switch "
              "(replies came late or repeated), then Program again"};
    case ERunOutcome::PortFailed:
    case ERunOutcome::LocalFailure:
      return {"a port or system error: " + (result.reason.empty() ? std::string("no reason given") : result.reason),
              "nothing reached the unit: fix this computer's side, then try again"};
    case ERunOutcome::InvalidInput: return {result.reason, "correct the address or the file"};
    case ERunOutcome::Interrupted: return {"the run was stopped", result.reason};
    case ERunOutcome::NotStarted: return {"the run was stopped before this unit's turn", "nothing was sent to it"};
    case ERunOutcome::Busy:
      return {result.reason, "wait for that run to end, or check that no other station or window works on this address"};
    case ERunOutcome::UnitDataDiffers:
      return {result.reason, "nothing was erased: check the unit's label against the unit itself; where the unit is "
                             "right and its old data may go, program it with --rewrite-unit-data"};
    default: return {result.reason, "try again"};
  }
}

}  // namespace flashgate
