// SPDX-License-Identifier: Apache-2.0
#include "cli/run_outcome.h"

#include <fmt/format.h>

namespace flashgate::cli {

// Puts a run's outcome into words: a fixed name for JSON, a result sentence for people and a
// reason for failures. ResultText and VerifyResultText share the work, each passing on to the
// other the cases it does not word itself. The sentences draw their CRC, block counts and
// unchecked bytes from the verify report.
const char* OutcomeName(ERunOutcome outcome) {
  switch (outcome) {
    case ERunOutcome::Verified: return "verified";
    case ERunOutcome::VerificationFailed: return "verification_failed";
    case ERunOutcome::NoResponse: return "no_response";
    case ERunOutcome::PortFailed: return "port_failed";
    case ERunOutcome::InvalidInput: return "invalid_input";
    case ERunOutcome::LocalFailure: return "local_failure";
    case ERunOutcome::ResetDone: return "reset_sent";
    case ERunOutcome::UpToDate: return "up_to_date";
    case ERunOutcome::PartlyVerified: return "partly_verified";
  }
  return "unknown";
}

namespace {

// "CRC 0x1234", and the blocks where they were asked for.
std::string Checked(const CVerifyReport& report) {
  // A CRC of 0x1A2 with 12 blocks asked for and matched gives "CRC 0x01A2, and each of its 12
  // blocks".
  std::string text = fmt::format("CRC 0x{:04X}", report.fileCrc);
  if (report.blocksAsked > 0) text += fmt::format(", and each of its {} blocks", report.blocksMatched);
  return text;
}

// Brings its own leading "; " and is empty when every byte was checked, so callers can append it
// without a test.
std::string UncheckedTail(const CVerifyReport& report, const char* verb) {
  return report.UncheckedBytes() == 0 ? std::string() : fmt::format("; {} {}", UncheckedBytesText(report), verb);
}

}  // namespace

std::string ResultText(ERunOutcome outcome, const CVerifyReport& report) {
  switch (outcome) {
    case ERunOutcome::Verified:
      return fmt::format("Result: success: the device verified the firmware ({}) and was started{}", Checked(report),
                         UncheckedTail(report, "were sent but cannot be verified"));
    case ERunOutcome::VerificationFailed:
      // Kept apart from the mismatch below, because here the doubt concerns a frame outside the
      // range that the CRC covers.
      if (report.skipNotRuledOut) {
        return "Result: failed: a lost frame outside the verified range cannot be ruled out; the application was not "
               "started";
      }
      return "Result: failed: the device's CRC does not match the file; the application was not started";
    case ERunOutcome::NoResponse: return "Result: failed: no response from the device";
    case ERunOutcome::PortFailed: return "Result: failed: the UDP port could not be opened";
    case ERunOutcome::InvalidInput: return "Result: failed: invalid input; nothing was sent";
    case ERunOutcome::LocalFailure: return "Result: failed: local error; nothing more was sent";
    case ERunOutcome::ResetDone: return "Result: the reboot request was sent to the application";
    case ERunOutcome::UpToDate:
      return fmt::format("Result: success: the device already holds the firmware ({}); nothing was erased "
                         "or written, and it was started",
                         Checked(report));
    // VerifyResultText must keep its own case for this outcome: its default comes back here, and
    // without that case the two would call each other without end.
    case ERunOutcome::PartlyVerified:
      return VerifyResultText(outcome, report);
  }
  return "Result: unknown";
}

// Words the three outcomes that read differently when a device is only checked; the others get the
// same sentence as in ResultText.
std::string VerifyResultText(ERunOutcome outcome, const CVerifyReport& report) {
  switch (outcome) {
    case ERunOutcome::Verified:
      return fmt::format("Result: the device holds this firmware ({}); it was started", Checked(report));
    case ERunOutcome::PartlyVerified:
      return fmt::format("Result: the device holds what it can check of this firmware ({}){}; it was started",
                         Checked(report), UncheckedTail(report, "cannot be checked"));
    case ERunOutcome::VerificationFailed:
      return "Result: the device does not hold this firmware, or it cannot be told; its own application was started";
    default:
      return ResultText(outcome, report);
  }
}

// The reason for stderr: it reaches a script's log even with --quiet or stdout closed.
std::string FailureReason(ERunOutcome outcome, const std::string& device, const CProgramSequence& sequence) {
  // The detail tells two failures with the same outcome apart: with no detail the device stayed
  // silent, with one the sending itself failed.
  const std::string& detail = sequence.FailureDetail();
  switch (outcome) {
    case ERunOutcome::VerificationFailed:
      return "verification failed: " + VerifyFailureText(sequence.Report());
    case ERunOutcome::NoResponse:
      return detail.empty() ? fmt::format("no response from the device at {}", device)
                            : fmt::format("could not send to the device at {}: {}", device, detail);
    case ERunOutcome::PortFailed:
      return detail.empty() ? "the UDP port could not be opened" : "the UDP port could not be opened: " + detail;
    // An empty reason means there is nothing to print; CMultiRun then writes no line and leaves
    // "reason" out of the JSON.
    default:
      return {};
  }
}

// Adds to an object the caller has already begun. The block counts appear only if blocks were
// asked for; the two byte counts are written even when they are 0.
void AddVerifyFields(const CVerifyReport& report, nlohmann::json& result) {
  if (report.blocksAsked > 0) {
    result["blocks"] = report.blocksAsked;
    result["blocks_matched"] = report.blocksMatched;
  }
  result["boot_flash_bytes"] = report.bootFlashBytes;
  result["outside_window_bytes"] = report.outsideBytes;
}

}  // namespace flashgate::cli
