// SPDX-License-Identifier: Apache-2.0
#include "cli/device_run.h"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "cli/cli_output.h"
#include "cli/frame_trace.h"
#include "cli/interrupt.h"
#include "cli/json_reporter.h"
#include "cli/line_reporter.h"
#include "cli/live_reporter.h"
#include "history/central_history.h"
#include "history/history_store.h"
#include "run/downgrade_check.h"
#include "run/firmware_load.h"
#include "run/run_history.h"
#include "run/run_driver.h"
#include "run/unit_lock.h"
#include "image/text_encoding.h"

namespace flashgate::cli {
namespace {

using namespace std::chrono_literals;

// A command that ends before any device's run began: the targets, the file, or an interrupt.
int ReportBeforeAnyDevice(COutput& output, ECommand command, const std::string& device, ERunOutcome outcome,
                          const std::string& reason, nlohmann::json result = nlohmann::json::object()) {
  output.Error(reason);
  const int code = outcome == ERunOutcome::NotStarted ? InterruptedExitCode() : ExitCodeFor(outcome);
  COutcomeFacts facts;
  facts.command = command;
  facts.device = device;
  result["command"] = CommandName(command);
  result["device"] = device;
  result["outcome"] = OutcomeName(outcome);
  result["exit_code"] = code;
  result["reason"] = reason;
  output.Result(ResultLine(outcome, facts), std::move(result));
  return code;
}

std::unique_ptr<CRunReporter> MakeReporter(COutput& output, ECommand command, const std::vector<std::string>& devices,
                                           CJsonReporter::CLineHistoryWait lineHistory) {
  if (output.Json()) return std::make_unique<CJsonReporter>(output, devices, std::move(lineHistory));
  // A view taller than the terminal cannot be redrawn in place: the lines that scrolled off
  // are out of the cursor's reach. Then every log line is printed instead.
  if (output.Terminal() && (devices.size() == 1 || devices.size() < output.Rows())) {
    return std::make_unique<CLiveReporter>(output, command, devices);
  }
  return std::make_unique<CLineReporter>(output, command, devices);
}

}  // namespace

int RunDeviceCommand(const CDeviceRequest& request, const CCommonOptions& common) {
  COutput output(common.Output());
  std::string error;
  if (const std::string warning = LockScopeWarning(); !warning.empty()) output.Note("flashgate: " + warning);
  if (const std::string scope = LockScope(); common.verbose && !scope.empty()) {
    output.Note(fmt::format("flashgate: the station's unit locks are taken in the scope {} (FLASHGATE_LOCK_SCOPE)", Visible(scope)));
  }
  const auto targets = ParseTargets(request.devices, request.devicesFile, error, request.unit);
  if (!targets) {
    const std::string device = request.devices.size() == 1 ? request.devices.front() : std::string();
    return ReportBeforeAnyDevice(output, request.command, device, ERunOutcome::InvalidInput, error);
  }
  const std::string firstDevice = targets->size() == 1 ? targets->front().text : std::string();
  // Info changes nothing on a unit: it is not recorded. A build without a history records
  // nothing, unless the history is required: then it says why nothing can be sent.
  const bool recorded = (kHistoryBuilt || request.requireHistory) && !request.noHistory && request.command != ECommand::Info;
  const std::string historyPath = request.historyPath.empty() ? DefaultHistoryPath() : request.historyPath;
  const std::string centralAddress = recorded ? CentralHistoryAddress(request.historyUrl) : std::string();
  if (!centralAddress.empty() && !CCentralHistory::CheckAddress(centralAddress, error)) {
    return ReportBeforeAnyDevice(output, request.command, firstDevice, ERunOutcome::InvalidInput,
                                 fmt::format("{}: {}; nothing was sent",
                                             request.historyUrl.empty() ? "FLASHGATE_HISTORY_URL" : "--history-url",
                                             error));
  }
  std::optional<CCentralSender> central;
  if (!centralAddress.empty()) central.emplace(historyPath, centralAddress);
  CRunHistory history(historyPath, request.requireHistory, [&output](const std::string& warning) { output.Error(warning); },
                      central ? &*central : nullptr);
  if (recorded && !history.Open(error)) {
    return ReportBeforeAnyDevice(output, request.command, firstDevice, ERunOutcome::LocalFailure,
                                 "history: " + error + "; --require-history: nothing was sent");
  }
  CStationPolicy policy;
  if (SendsFile(request.command) && !LoadPolicy(request.policy, policy, error)) {
    return ReportBeforeAnyDevice(output, request.command, firstDevice, ERunOutcome::InvalidInput, error);
  }
  CFirmwareLoad load;
  if (SendsFile(request.command)) load = LoadFirmware(request.file, recorded, &policy);
  if (SendsFile(request.command) && !load.ok) {
    const ERunOutcome outcome = load.localFailure ? ERunOutcome::LocalFailure : ERunOutcome::InvalidInput;
    return ReportBeforeAnyDevice(output, request.command, firstDevice, outcome, load.error, {{"file", request.file}});
  }
  const CHexImageFile& file = load.file;
  // What was released, and whether this station trusts its key, before any device is touched.
  if (load.release.IsRelease()) output.Line("Release " + ReleaseText(load.release));
  if (Interrupted()) {
    return ReportBeforeAnyDevice(output, request.command, firstDevice, ERunOutcome::NotStarted,
                                 "Interrupted before anything was sent");
  }
  CRunPlan plan;
  plan.command = request.command;
  plan.targets = *targets;
  plan.file = SendsFile(request.command) ? &file : nullptr;
  plan.release = load.release;
  if (load.release.IsRelease() && request.command == ECommand::Program && !request.allowDowngrade) {
    if (!kHistoryBuilt) {
      output.Error("this build keeps no history, so it cannot tell whether a unit had a higher firmware version: no "
                   "downgrade check was made");
    } else if (recorded) {
      plan.refuseUnit = [historyPath](const CDeviceResult& result) { return DowngradeRefusal(historyPath, result); };
      if (const std::string unnamed = NoDowngradeCheckText(plan.targets); !unnamed.empty()) output.Note("flashgate: " + unnamed);
    } else {
      output.Note("flashgate: --no-history: no downgrade check could be made");
    }
  }
  if (!TimingFor(common, plan.timing, error)) {
    return ReportBeforeAnyDevice(output, request.command, firstDevice, ERunOutcome::InvalidInput, error);
  }
  plan.mode = request.skipIfSame ? EProgramMode::SkipIfSame : EProgramMode::Reflash;
  plan.verifyBlocks = request.verifyBlocks;
  plan.jobs = common.jobs;
  plan.prepareLink = [&common](CLoaderLink& link, const CTarget& target) {
    WatchLink(link, target.text, common.trace, common.verbose);
  };
  if (recorded) {
    const std::string& sha256 = file.Sha256();
    plan.admit = [&history, &sha256](const CDeviceResult& result, std::string& why) {
      return history.Started(result, sha256, why);
    };
    plan.recordEnd = [&history, &sha256](CDeviceResult& result) { history.Ended(result, sha256); };
  }
  std::vector<std::string> names;
  for (const CTarget& target : *targets) names.push_back(target.text);
  // The rows are in the station's history; the line's gets them as the run ends, or from the
  // next run. What waits is said on stderr, and in the closing result with --json.
  std::optional<CCentralSender::CLeft> left;
  const auto finishLineHistory = [&]() -> std::optional<std::size_t> {
    if (!central) return std::nullopt;
    if (!left) {
      left = central->Finish(kCentralFinishBound);
      if (!left->text.empty()) output.Note("flashgate: history: " + left->text);
    }
    return left->unsent;
  };
  const auto reporter = MakeReporter(output, request.command, names, finishLineHistory);
  CRunDriver driver(std::move(plan), *reporter);
  while (driver.Step(100ms)) {
    if (Interrupted()) driver.Cancel(InterruptedExitCode());
  }
  finishLineHistory();
  return driver.Summary().exitCode;
}

}  // namespace flashgate::cli
