// flashgate program FILE --device IP: the whole re-flash; success only when the device's CRC
// matched. Also flashgate reset --device IP: the reboot request alone.
#include <chrono>

#include <fmt/format.h>

#include "cli/cli_window.h"
#include "cli/command_result.h"
#include "cli/commands.h"
#include "cli/device_address.h"
#include "cli/exit_codes.h"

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

int RunSequence(const CRunRequest& request, const CCommonOptions& common) {
  const auto started = std::chrono::steady_clock::now();
  COutput output(common.Output());
  std::string error;
  const auto address = ParseDeviceAddress(request.device, error);
  if (!address) {
    output.Error(error);
    return Finish(output, request, ERunOutcome::InvalidInput, {}, 0);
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
    if (!sequence.LoadFirmware(request.file)) {
      output.Error(sequence.Link().LastLoadError());
      return Finish(output, request, ERunOutcome::InvalidInput, {{"file", request.file}}, 0);
    }
    crc = sequence.Link().ImageCrc();
    result["file"] = request.file;
    result["crc"] = fmt::format("0x{:04X}", crc);
    sequence.OnProgram();
  } else {
    sequence.OnReset();
  }
  const auto outcome = window.Run(sequence);
  result["elapsed_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!outcome) {
    const std::uint8_t command = sequence.Link().CurrentCommand();
    sequence.Link().StopWorker();
    sequence.Link().ClosePort();
    output.Error(InterruptedMessage(command));
    return ReportResult(output, {request.command, request.device, "interrupted", kExitInterrupted, "Result: interrupted"},
                        std::move(result));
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
  AddCommonOptions(*command, common, true);
  command->add_flag("--fixed-reboot-phase", common.fixedRebootPhase,
                    "send all three reboot requests before asking the boot loader (for a device that needs it)");
  command->callback([request, &common, &exitCode] { exitCode = RunSequence(*request, common); });
}

void AddResetCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CRunRequest>();
  request->command = "reset";
  CLI::App* command = app.add_subcommand("reset", "Send one reboot request to the device application");
  command->add_option("--device", request->device, "IPv4 address of the device")->required();
  AddCommonOptions(*command, common, false);
  command->callback([request, &common, &exitCode] { exitCode = RunSequence(*request, common); });
}

}  // namespace flashgate::cli
