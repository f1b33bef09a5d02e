// SPDX-License-Identifier: Apache-2.0
// flashgate info --device IP: ask a boot loader that is already running for its version.
#include <fmt/format.h>

#include "cli/cli_output.h"
#include "cli/command_result.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/device_targets.h"
#include "cli/frame_trace.h"
#include "cli/interrupt.h"
#include "cli/multi_run.h"
#include "protocol/loader_link.h"
#include "protocol/notify_queue.h"
#include "sequence/message_format.h"
#include "sequence/program_sequence.h"

namespace flashgate::cli {
namespace {

using namespace std::chrono_literals;

// Asks boot loaders for their version, one device after another. The address list is parsed as a
// whole before the first request, then each target gets its own port, worker and queue. The worker
// posts what happens to the queue, and the waiting loop turns the first decisive notification, or
// Ctrl-C, into one reported result and exit code. The codes are collected so that the process ends
// with the worst of them.
int Finish(COutput& output, const std::string& device, const char* outcome, int code, const std::string& text,
           nlohmann::json result = nlohmann::json::object()) {
  return ReportResult(output, {"info", device, outcome, code, text}, std::move(result));
}

// target was checked with the others, before anything was sent to any of them.
int RunInfo(const CTarget& target, const CCommonOptions& common) {
  COutput output(common.Output());
  const std::string& device = target.text;
  // Declared before the link, so it is destroyed after it: the worker is given a pointer to this
  // queue.
  CNotifyQueue queue;
  CLoaderLink link;
  WatchLink(link, device, common.trace, common.verbose);
  link.OpenPort(PORT_UDP, target.address);
  // The port is tested first, so no worker is started on a port that did not open. Both failures
  // end as port_failed, with the link's error text added when there is one.
  if (!link.IsPortOpen(PORT_UDP) || !link.StartWorker(&queue)) {
    const std::string detail = link.LastPortError();
    const std::string reason = detail.empty() ? std::string(kLogOpenPortFail) : std::string(kLogOpenPortFail) + ": " + detail;
    output.Error(reason);
    return Finish(output, device, "port_failed", kExitLocalFailure, "Result: failed: the UDP port could not be opened",
                  {{"reason", reason}});
  }
  // Only the info part of the timing is used: how often the request is sent, and how long each
  // send waits for an answer.
  const CRequestTiming timing = TimingFor(common).info;
  link.BuildCommand(CMD_INFO, timing.sends, timing.timeoutMs);
  while (!Interrupted()) {
    // The short wait bounds how long Ctrl-C can go unnoticed, and an empty result is the moment to
    // redraw the progress.
    const auto notification = queue.Wait(100ms);
    if (!notification) {
      std::uint32_t position = 0;
      std::uint32_t range = 0;
      if (link.GetProgress(position, range)) output.Progress({"Waiting for boot loader", position, range, false});
      continue;
    }
    // Both cases share the outcome no_response and its exit code; only the logged line and the
    // reason tell a refused send from silence.
    if (notification->message == WM_LOADER_TIMEOUT || notification->message == WM_LOADER_SEND_FAILED) {
      const bool refused = notification->message == WM_LOADER_SEND_FAILED;
      output.Log(refused ? fmt::format(kLogSendRefused, link.LastPortError()) : std::string(kLogNoResponse));
      const std::string reason = refused ? fmt::format("could not send to the boot loader at {}: {}", device, link.LastPortError())
                                         : fmt::format("no response from the boot loader at {}", device);
      output.Error(reason);
      return Finish(output, device, "no_response", kExitNoResponse, "Result: failed: no response from the boot loader",
                    {{"reason", reason}});
    }
    // A notification that matches neither test is dropped and the loop waits on.
    if (notification->message == WM_LOADER_REPLY && notification->code == CMD_INFO) {
      const auto& payload = notification->payload;
      output.Log(FormatMessage(kLogBootLoaderVersion, {VersionByte(payload, 0), VersionByte(payload, 1)}));
      // The two bytes are joined without padding: 2 and 5 give "2.5".
      const std::string version = fmt::format("{}.{}", VersionByte(payload, 0), VersionByte(payload, 1));
      return Finish(output, device, "connected", kExitSuccess, "Result: boot loader " + version + " is running",
                    {{"version", version}});
    }
  }
  link.StopWorker();
  output.Error("Interrupted while waiting for the boot loader");
  return Finish(output, device, "interrupted", InterruptedExitCode(), "Result: interrupted");
}

// Each device in turn: asking a running loader takes one round trip.
int RunInfoForAll(const std::vector<std::string>& devices, const std::string& devicesFile, const CCommonOptions& common) {
  std::string error;
  const auto targets = ParseTargets(devices, devicesFile, error);
  if (!targets) {
    COutput output(common.Output());
    output.Error(error);
    // The result names a device only when exactly one was given with --device; otherwise the name
    // stays empty.
    return Finish(output, devices.size() == 1 ? devices.front() : std::string(), "invalid_input", kExitInvalidInput,
                  "Result: failed: invalid input; nothing was sent", {{"reason", error}});
  }
  std::vector<int> codes;
  for (const CTarget& target : *targets) {
    codes.push_back(RunInfo(target, common));
    // Checked after each device, the last one included, so Ctrl-C overrides the codes collected so
    // far and the remaining devices get no result.
    if (Interrupted()) return InterruptedExitCode();
  }
  return WorstExitCode(codes);
}

}  // namespace

void AddInfoCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto devices = std::make_shared<std::vector<std::string>>();
  auto devicesFile = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("info", "Ask running boot loaders for their version");
  AddTargetOptions(*command, *devices, *devicesFile);
  AddCommonOptions(*command, common);
  // The callback runs during parsing, after this function has returned, so it shares ownership of
  // the two option values. common and exitCode are held by reference and must outlive the parse.
  command->callback([devices, devicesFile, &common, &exitCode] { exitCode = RunInfoForAll(*devices, *devicesFile, common); });
}

}  // namespace flashgate::cli
