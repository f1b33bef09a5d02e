// SPDX-License-Identifier: Apache-2.0
// flashgate program FILE --device IP: the whole re-flash; success only when the device's CRC
// matched. Also flashgate reset --device IP: the reboot request alone.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "cli/cli_window.h"
#include "cli/command_result.h"
#include "cli/commands.h"
#include "sequence/device_address.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/frame_trace.h"
#include "cli/run_outcome.h"
#include "cli/device_targets.h"
#include "cli/multi_run.h"

namespace flashgate::cli {
namespace {

// Runs program, verify and reset through one path, steered by the command name stored in the
// request. RunSequence parses the targets first: several go to RunSequences, which loads the file
// once and hands over to RunMany, while a single one is driven here by a CProgramSequence whose
// notifications CCliWindow drains. The sequence is configured and its file loaded before OnProgram
// or OnReset starts it, and Run() then waits for the outcome. Results, failures and interrupts
// alike end in ReportResult, which supplies the exit code.
struct CRunRequest {
  std::string command;
  std::string file;  // empty for reset
  std::string device;  // the one device of a single run
  std::vector<std::string> devices;
  std::string devicesFile;
  bool skipIfSame = false;
  bool verifyBlocks = false;
  // verify is decided by the command name before skipIfSame is looked at. reset falls through to
  // Reflash, but RunSequence starts it with OnReset, not OnProgram.
  EProgramMode Mode() const {
    if (command == "verify") return EProgramMode::VerifyOnly;
    return skipIfSame ? EProgramMode::SkipIfSame : EProgramMode::Reflash;
  }
};

// report defaults to an empty one for failures that come before any device was asked.
int Finish(COutput& output, const CRunRequest& request, ERunOutcome outcome, nlohmann::json result,
           const CVerifyReport& report = {}) {
  // verify only asks, and starts the application the device has either way.
  const std::string text =
      request.command == "verify" ? VerifyResultText(outcome, report) : ResultText(outcome, report);
  return ReportResult(output, {request.command, request.device, OutcomeName(outcome), ExitCodeFor(outcome), text},
                      std::move(result));
}

// Run() returns no ERunOutcome on Ctrl-C, so the name and exit code are supplied here instead of
// by OutcomeName and ExitCodeFor.
int ReportInterrupted(COutput& output, const CRunRequest& request, const std::string& where, nlohmann::json result) {
  output.Error(where);
  return ReportResult(output, {request.command, request.device, "interrupted", InterruptedExitCode(), "Result: interrupted"},
                      std::move(result));
}

}  // namespace

CSequenceTiming TimingFor(const CCommonOptions& common) {
  CSequenceTiming timing;
  // The first send is not a retry: 3 retries make 4 sends.
  timing.erase.sends = timing.program.sends = timing.verify.sends = static_cast<std::uint16_t>(common.retries + 1);
  // The loader is asked every info time-out for as long as --boot-wait allows.
  const double asks = common.bootWaitSeconds * 1000.0 / timing.info.timeoutMs;
  // Rounded up so that the whole wait is covered: 10 s at a 300 ms time-out is 33.3, so 34 asks. A
  // wait of 0 still asks once, and the upper bound keeps the value within 16 bits before the cast.
  timing.info.sends = static_cast<std::uint16_t>(std::clamp(std::ceil(asks), 1.0, 65535.0));
  if (common.fixedRebootPhase) timing.rebootPhase = ERebootPhase::Fixed;
  return timing;
}

namespace {

// Several devices: the file is loaded and checked once, before anything is sent to any of them.
int RunSequences(const CRunRequest& request, const std::vector<CTarget>& targets, const CCommonOptions& common) {
  COutput output(common.Output());
  CHexImageFile file;
  const bool programming = request.command != "reset";
  if (programming && !file.Load(request.file)) {
    output.Error(file.LastError());
    const ERunOutcome outcome = file.LastErrorIsLocal() ? ERunOutcome::LocalFailure : ERunOutcome::InvalidInput;
    // request.device is still empty on this path, so the result belongs to the run and not to one
    // device.
    return Finish(output, request, outcome, {{"file", request.file}, {"reason", file.LastError()}});
  }
  if (Interrupted()) return ReportInterrupted(output, request, "Interrupted before anything was sent", {});
  // reset passes a null file. Otherwise the pointer is to a local of this function, valid only
  // until RunMany returns.
  return RunMany(request.command, targets, programming ? &file : nullptr, common, TimingFor(common), request.Mode(),
                 request.verifyBlocks);
}

// The request is taken by value because the device name is filled in here, while the caller's copy
// stays with the command's callback.
int RunSequence(CRunRequest request, const CCommonOptions& common) {
  // Taken before the addresses are parsed, so elapsed_s also covers reading the file.
  const auto started = std::chrono::steady_clock::now();
  std::string error;
  const auto targets = ParseTargets(request.devices, request.devicesFile, error);
  if (!targets) {
    COutput output(common.Output());
    output.Error(error);
    // With several addresses, or only a list file, no single device can be blamed and the name
    // stays empty.
    request.device = request.devices.size() == 1 ? request.devices.front() : std::string();
    return Finish(output, request, ERunOutcome::InvalidInput, {{"reason", error}});
  }
  if (targets->size() > 1) return RunSequences(request, *targets, common);
  request.device = targets->front().text;
  COutput output(common.Output());
  const CSequenceTiming timing = TimingFor(common);
  // The window is declared before the sequence, which is constructed on it, and after the output
  // it keeps a reference to; destruction runs the other way round.
  CCliWindow window(output, request.device, targets->front().address);
  CProgramSequence sequence(window, timing);
  sequence.SetMode(request.Mode());
  sequence.SetVerifyBlocks(request.verifyBlocks);
  // Attached before the sequence is started, so the first frames can be watched too.
  WatchLink(sequence.Link(), request.device, common.trace, common.verbose);
  nlohmann::json result;
  const bool programming = request.command != "reset";
  if (programming) {
    result["file"] = request.file;
    if (!sequence.LoadFirmware(request.file)) {
      output.Error(sequence.Link().LastLoadError());
      result["reason"] = sequence.Link().LastLoadError();
      const bool local = sequence.Link().LastLoadErrorIsLocal();
      return Finish(output, request, local ? ERunOutcome::LocalFailure : ERunOutcome::InvalidInput, result);
    }
    result["crc"] = fmt::format("0x{:04X}", sequence.Link().ImageCrc());
    // The last check before the sequence starts: up to here only the file has been read, so the
    // device is unchanged.
    if (Interrupted()) return ReportInterrupted(output, request, "Interrupted before anything was sent", result);
    sequence.OnProgram();
  } else {
    sequence.OnReset();
  }
  // An empty outcome means Ctrl-C; a failed run still returns a value.
  const auto outcome = window.Run(sequence);
  result["elapsed_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Left out when the sequence has no device CRC, so a missing answer cannot be mistaken for a CRC
  // of zero.
  if (sequence.DeviceCrc()) result["device_crc"] = fmt::format("0x{:04X}", *sequence.DeviceCrc());
  if (!outcome) {
    // Read before the worker is stopped and the port closed, because the message depends on which
    // request was under way at Ctrl-C.
    const std::uint8_t command = sequence.Link().CurrentCommand();
    sequence.Link().StopWorker();
    sequence.Link().ClosePort();
    return ReportInterrupted(output, request, InterruptedMessage(command), std::move(result));
  }
  const std::string reason = FailureReason(*outcome, request.device, sequence);
  // An empty reason means there is no failure to explain, and the result then has no reason field.
  if (!reason.empty()) {
    output.Error(reason);
    result["reason"] = reason;
  }
  if (programming) AddVerifyFields(sequence.Report(), result);
  return Finish(output, request, *outcome, std::move(result), sequence.Report());
}

}  // namespace

void AddTargetOptions(CLI::App& command, std::vector<std::string>& devices, std::string& devicesFile) {
  // Each --device takes one value, so a FILE written after the address is not swallowed as a
  // second device; take_all keeps the values of repeated options.
  command.add_option("--device", devices, "IPv4 address of a device; give it again for more devices")
      ->allow_extra_args(false)
      ->take_all();
  command.add_option("--devices", devicesFile, "file of device addresses, one a line (# comments)");
}

void AddProgramCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CRunRequest>();
  // The name is more than a label: Mode(), Finish() and the tests for reset compare it, so it must
  // match their spelling.
  request->command = "program";
  CLI::App* command = app.add_subcommand("program", "Re-flash one or more devices with an Intel HEX file and verify them");
  command->add_option("FILE", request->file, "Intel HEX firmware file")->required();
  AddTargetOptions(*command, request->devices, request->devicesFile);
  command->add_option("-j,--jobs", common.jobs, "devices programmed at once (default: all)")->check(CLI::Range(1, 4096));
  AddCommonOptions(*command, common);
  command->add_flag("--skip-if-same", request->skipIfSame,
                    "ask the device first; when it already holds FILE, only start it (nothing is erased or written)");
  command->add_flag("--verify-blocks", request->verifyBlocks,
                    "after the CRC of the whole range, also ask for the CRC of each 4,092-byte block (as verify and "
                    "--skip-if-same always do)");
  command->add_flag("--fixed-reboot-phase", common.fixedRebootPhase,
                    "send all three reboot requests before asking the boot loader (for a device that needs it)");
  // The callback shares ownership of the request, which the options above write into during
  // parsing.
  command->callback([request, &common, &exitCode] { exitCode = RunSequence(*request, common); });
}

// Has no --skip-if-same or --verify-blocks of its own: the command name alone selects VerifyOnly.
void AddVerifyCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CRunRequest>();
  request->command = "verify";
  CLI::App* command = app.add_subcommand(
      "verify", "Does the device hold FILE? Reboot into the loader, compare CRCs, start the application; nothing erased");
  command->add_option("FILE", request->file, "Intel HEX firmware file")->required();
  AddTargetOptions(*command, request->devices, request->devicesFile);
  command->add_option("-j,--jobs", common.jobs, "devices at once (default: all)")->check(CLI::Range(1, 4096));
  AddCommonOptions(*command, common);
  command->callback([request, &common, &exitCode] { exitCode = RunSequence(*request, common); });
}

// Takes no FILE, so request->file stays empty, and RunSequence skips loading and the verify fields
// for this command.
void AddResetCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CRunRequest>();
  request->command = "reset";
  CLI::App* command = app.add_subcommand("reset", "Send one reboot request to each device's application");
  AddTargetOptions(*command, request->devices, request->devicesFile);
  command->add_option("-j,--jobs", common.jobs, "devices at once (default: all)")->check(CLI::Range(1, 4096));
  AddCommonOptions(*command, common);
  command->callback([request, &common, &exitCode] { exitCode = RunSequence(*request, common); });
}

}  // namespace flashgate::cli
