// SPDX-License-Identifier: Apache-2.0
#include "cli/device_run.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "cli/cli_output.h"
#include "cli/frame_trace.h"
#include "cli/interrupt.h"
#include "cli/json_reporter.h"
#include "cli/line_reporter.h"
#include "cli/live_reporter.h"
#include "image/text_encoding.h"
#include "station/run_history.h"
#include "station/station_run.h"
#include "station/unit_lock.h"

namespace flashgate::cli {
namespace {

using namespace std::chrono_literals;

// A command that ends before any device's run began: the targets, the file, or an interrupt.
int ReportBeforeAnyDevice(COutput& output, ECommand command, const std::string& device, ERunOutcome outcome,
                          const std::string& reason, nlohmann::json result = nlohmann::json::object()) {
  // Prints the reason as an error and also puts it in the result object, so a reader of the JSON
  // gets it too. An interrupt has its own exit status, as it depends on how the run was stopped;
  // the other outcomes map to a fixed one. Fields the caller passes in result, such as the file,
  // are kept unless they share a name with those set here.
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
  // The station's name first: every row and every JSON line carries it.
  const char* givenName = request.station.empty() ? std::getenv("FLASHGATE_STATION") : nullptr;
  const std::string name = givenName != nullptr ? givenName : request.station;
  if (!SetStationName(name, error)) {
    const std::string firstDevice = request.devices.size() == 1 ? request.devices.front() : std::string();
    const std::string source = request.station.empty() ? "FLASHGATE_STATION" : "--station";
    return ReportBeforeAnyDevice(output, request.command, firstDevice, ERunOutcome::InvalidInput,
                                 fmt::format("{} {}: {}", source, Visible(name), error));
  }
  CStationRequest station;
  station.command = request.command;
  station.devices = request.devices;
  station.devicesFile = request.devicesFile;
  station.unit = request.unit;
  station.file = request.file;
  station.trust = request.policy.trust;
  station.product = request.policy.product;
  station.hardware = request.policy.hardware;
  station.historyPath = request.historyPath;
  station.historyUrl = request.historyUrl;
  station.noHistory = request.noHistory;
  station.requireHistory = request.requireHistory;
  station.allowDowngrade = request.allowDowngrade;
  station.unitDataPath = request.unitData;
  station.rewriteUnitData = request.rewriteUnitData;
  station.reserve = request.reserve;
  station.mode = request.skipIfSame ? EProgramMode::SkipIfSame : EProgramMode::Reflash;
  station.verifyBlocks = request.verifyBlocks;
  station.jobs = common.jobs;
  // The capture's file is made before anything is sent; a path that may not be replaced
  // refuses the run.
  std::shared_ptr<CWireCapture> capture;
  if (!common.pcap.empty()) {
    auto file = platform::CPcapFile::Open(common.pcap, error);
    const std::string firstDevice = request.devices.size() == 1 ? request.devices.front() : std::string();
    if (!file) return ReportBeforeAnyDevice(output, request.command, firstDevice, ERunOutcome::InvalidInput, error);
    capture = std::make_shared<CWireCapture>(std::move(file));
  }
  station.prepareLink = [&common, recorder = capture](CLoaderLink& link, const CTarget& target) {
    WatchLink(link, target, common.trace, common.verbose, recorder);
  };
  station.warn = [&output](const std::string& warning) { output.Error(warning); };
  station.note = [&output](const std::string& text) { output.Note("flashgate: " + text); };
  const std::string firstGiven = request.devices.size() == 1 ? request.devices.front() : std::string();
  if (!TimingFor(common, station.timing, error)) {
    return ReportBeforeAnyDevice(output, request.command, firstGiven, ERunOutcome::InvalidInput, error);
  }
  CStationError refused;
  const std::unique_ptr<CStationRun> run = CStationRun::Prepare(std::move(station), refused);
  if (!run) {
    nlohmann::json fields = nlohmann::json::object();
    if (refused.kind == EErrorKind::File || refused.kind == EErrorKind::Release || refused.kind == EErrorKind::Internal) {
      if (SendsFile(request.command)) fields["file"] = request.file;
    }
    return ReportBeforeAnyDevice(output, request.command, refused.device, OutcomeOf(refused.kind), refused.detail,
                                 std::move(fields));
  }
  // What was released, and whether this station trusts its key, before any device is touched.
  if (run->Release().IsRelease()) output.Line("Release " + ReleaseText(run->Release()));
  if (Interrupted()) {
    return ReportBeforeAnyDevice(output, request.command, run->Targets().size() == 1 ? run->Targets().front().text : "",
                                 ERunOutcome::NotStarted, "Interrupted before anything was sent");
  }
  std::vector<std::string> names;
  for (const CTarget& target : run->Targets()) names.push_back(target.text);
  // The rows are in the station's history; the line's gets them as the run ends, or from the
  // next run. What waits is said on stderr, and in the closing result with --json.
  const auto reporter = MakeReporter(output, request.command, names, [&run] { return run->FinishLineHistory(); });
  run->Begin(*reporter);
  while (run->Step(100ms)) {
    if (Interrupted()) run->Cancel(InterruptedExitCode());
  }
  run->FinishLineHistory();
  const int exitCode = run->Summary().exitCode;
  if (capture) {
    // A capture asked for and not written is a failure here, whatever the units did.
    if (!capture->Commit(error)) {
      output.Error(error);
      return exitCode == kExitSuccess ? kExitLocalFailure : exitCode;
    }
    if (!output.Quiet()) output.Note(fmt::format("flashgate: {} datagrams captured in {}", capture->Packets(), capture->Path()));
  }
  return exitCode;
}

}  // namespace flashgate::cli
