// flashgate program FILE --device IP: the whole re-flash; success only when the device's CRC
// matched. Also flashgate reset --device IP: the reboot request alone.
#include <chrono>

#include <fmt/format.h>

#include "cli/cli_window.h"
#include "cli/command_result.h"
#include "cli/commands.h"
#include "sequence/device_address.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"

namespace flashgate::cli {
namespace {

const char* OutcomeName(ERunOutcome outcome) {
  switch (outcome) {
    case ERunOutcome::Verified: return "verified";
    case ERunOutcome::VerificationFailed: return "verification_failed";
    case ERunOutcome::NoResponse: return "no_response";
    case ERunOutcome::PortFailed: return "port_failed";
    case ERunOutcome::InvalidInput: return "invalid_input";
    case ERunOutcome::LocalFailure: return "local_failure";
    case ERunOutcome::ResetDone: return "reset_sent";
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

struct CRunRequest {
  std::string command;
  std::string file;  // empty for reset
  std::string device;
};

int Finish(COutput& output, const CRunRequest& request, ERunOutcome outcome, nlohmann::json result,
           std::uint16_t crc) {
  return ReportResult(output, {request.command, request.device, OutcomeName(outcome), ExitCodeFor(outcome),
                               ResultText(outcome, crc)},
                      std::move(result));
}

int ReportInterrupted(COutput& output, const CRunRequest& request, const std::string& where, nlohmann::json result) {
  output.Error(where);
  return ReportResult(output, {request.command, request.device, "interrupted", InterruptedExitCode(), "Result: interrupted"},
                      std::move(result));
}

int RunSequence(const CRunRequest& request, const CCommonOptions& common) {
  const auto started = std::chrono::steady_clock::now();
  COutput output(common.Output());
  std::string error;
  const auto address = ParseDeviceAddress(request.device, error);
  if (!address) {
    output.Error(error);
    return Finish(output, request, ERunOutcome::InvalidInput, {{"reason", error}}, 0);
  }
  CSequenceTiming timing;
  timing.erase.sends = timing.program.sends = timing.verify.sends = common.retries;
  if (common.fixedRebootPhase) timing.rebootPhase = ERebootPhase::Fixed;
  CCliWindow window(output, *address);
  CProgramSequence sequence(window, timing);
  nlohmann::json result;
  std::uint16_t crc = 0;
  const bool programming = request.command == "program";
  if (programming) {
    result["file"] = request.file;
    if (!sequence.LoadFirmware(request.file)) {
      output.Error(sequence.Link().LastLoadError());
      result["reason"] = sequence.Link().LastLoadError();
      const bool local = sequence.Link().LastLoadErrorIsLocal();
      return Finish(output, request, local ? ERunOutcome::LocalFailure : ERunOutcome::InvalidInput, result, 0);
    }
    crc = sequence.Link().ImageCrc();
    result["crc"] = fmt::format("0x{:04X}", crc);
    if (Interrupted()) return ReportInterrupted(output, request, "Interrupted before anything was sent", result);
    sequence.OnProgram();
  } else {
    sequence.OnReset();
  }
  const auto outcome = window.Run(sequence);
  result["elapsed_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (sequence.DeviceCrc()) result["device_crc"] = fmt::format("0x{:04X}", *sequence.DeviceCrc());
  if (!outcome) {
    const std::uint8_t command = sequence.Link().CurrentCommand();
    sequence.Link().StopWorker();
    sequence.Link().ClosePort();
    return ReportInterrupted(output, request, InterruptedMessage(command), std::move(result));
  }
  const std::string reason = FailureReason(*outcome, request.device, sequence, crc);
  if (!reason.empty()) {
    output.Error(reason);
    result["reason"] = reason;
  }
  return Finish(output, request, *outcome, std::move(result), crc);
}

}  // namespace

void AddProgramCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CRunRequest>();
  request->command = "program";
  CLI::App* command = app.add_subcommand("program", "Re-flash the device with an Intel HEX file and verify it");
  command->add_option("FILE", request->file, "Intel HEX firmware file")->required();
  command->add_option("--device", request->device, "IPv4 address of the device")->required();
  AddCommonOptions(*command, common);
  command->add_flag("--fixed-reboot-phase", common.fixedRebootPhase,
                    "send all three reboot requests before asking the boot loader (for a device that needs it)");
  command->callback([request, &common, &exitCode] { exitCode = RunSequence(*request, common); });
}

void AddResetCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CRunRequest>();
  request->command = "reset";
  CLI::App* command = app.add_subcommand("reset", "Send one reboot request to the device application");
  command->add_option("--device", request->device, "IPv4 address of the device")->required();
  AddCommonOptions(*command, common);
  command->callback([request, &common, &exitCode] { exitCode = RunSequence(*request, common); });
}

}  // namespace flashgate::cli
