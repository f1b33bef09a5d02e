#include "cli/run_outcome.h"

#include <fmt/format.h>

namespace flashgate::cli {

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
  }
  return "unknown";
}

std::string ResultText(ERunOutcome outcome, std::uint16_t crc) {
  switch (outcome) {
    case ERunOutcome::Verified:
      return fmt::format("Result: success: the device verified the firmware (CRC 0x{:04X}) and was started", crc);
    case ERunOutcome::VerificationFailed:
      return "Result: failed: the device's CRC does not match the file; the application was not started";
    case ERunOutcome::NoResponse: return "Result: failed: no response from the device";
    case ERunOutcome::PortFailed: return "Result: failed: the UDP port could not be opened";
    case ERunOutcome::InvalidInput: return "Result: failed: invalid input; nothing was sent";
    case ERunOutcome::LocalFailure: return "Result: failed: local error; nothing more was sent";
    case ERunOutcome::ResetDone: return "Result: the reboot request was sent to the application";
    case ERunOutcome::UpToDate:
      return fmt::format("Result: success: the device already holds the firmware (CRC 0x{:04X}); nothing was erased "
                         "or written, and it was started",
                         crc);
  }
  return "Result: unknown";
}

// The reason for stderr: it reaches a script's log even with --quiet or stdout closed.
std::string FailureReason(ERunOutcome outcome, const std::string& device, const CProgramSequence& sequence,
                          std::uint16_t crc) {
  const std::string& detail = sequence.FailureDetail();
  switch (outcome) {
    case ERunOutcome::VerificationFailed:
      if (!sequence.DeviceCrc()) return "verification failed: the device's reply carried no CRC";
      return fmt::format("verification failed: the device's CRC is 0x{:04X}, the file's is 0x{:04X}",
                         *sequence.DeviceCrc(), crc);
    case ERunOutcome::NoResponse:
      return detail.empty() ? fmt::format("no response from the device at {}", device)
                            : fmt::format("could not send to the device at {}: {}", device, detail);
    case ERunOutcome::PortFailed:
      return detail.empty() ? "the UDP port could not be opened" : "the UDP port could not be opened: " + detail;
    default:
      return {};
  }
}

}  // namespace flashgate::cli
