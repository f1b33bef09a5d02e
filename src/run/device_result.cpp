// SPDX-License-Identifier: Apache-2.0
#include "run/device_result.h"

#include "sequence/program_sequence.h"

namespace flashgate {

// Builds a device's result in two steps: DescribeFile records the file before the run, and
// FillResult adds what the run showed once it ended or was stopped. FillResult takes Facts() from
// the partly filled result, adds what the sequence and link counters tell, and has FailureReason
// word the reason from them.
COutcomeFacts CDeviceResult::Facts() const {
  COutcomeFacts facts;
  facts.command = command;
  facts.device = device;
  facts.report = report;
  facts.loaderVersion = loaderVersion;
  facts.lost = Lost();
  facts.requests = requests;
  return facts;
}

void DescribeFile(CDeviceResult& result, const CHexImageFile& file) {
  result.file = file.Path();
  result.range = file.Range();
  result.report = FileReport(&file);
}

void FillResult(CDeviceResult& result, ERunOutcome outcome, const CProgramSequence& sequence, const CLinkStats& stats,
                std::vector<CPhaseSpan> phases, double elapsedS) {
  result.outcome = outcome;
  // A command that sends no file keeps the report it had.
  if (SendsFile(result.command)) result.report = sequence.Report();
  result.deviceCrc = sequence.DeviceCrc();
  result.unitDataFound = sequence.UnitDataFound();
  result.loaderVersion = sequence.LoaderVersion();
  result.loaderAnswered = sequence.LoaderAnswered();
  // Facts() copies the report and loader version, so both are set before it.
  COutcomeFacts facts = result.Facts();
  facts.detail = sequence.FailureDetail();
  result.systemError = facts.detail;
  // A stopped run is still in the phase it was stopped in.
  if (outcome == ERunOutcome::Interrupted) facts.stoppedIn = sequence.Phase();
  // True only if the run went silent while programming with no program request answered; one
  // answer makes it false.
  facts.silentAfterErase = outcome == ERunOutcome::NoResponse && sequence.EndedIn() == ERunPhase::Programming &&
                           stats.programAnswers == 0;
  result.reason = FailureReason(outcome, facts);
  result.exitCode = ExitCodeFor(outcome);
  result.resends = stats.resends;
  result.earlyResends = stats.earlyResends;
  result.requests = stats.requests;
  // Zero leaves the optional empty, so no result shows an answer time of 0 ms.
  if (stats.eraseAnswerMs > 0.0) result.eraseAnswerMs = stats.eraseAnswerMs;
  if (stats.verifyAnswerMs > 0.0) {
    result.verifyAnswerMs = stats.verifyAnswerMs;
    result.verifyAnswerLength = stats.verifyAnswerLength;
  }
  result.phases = std::move(phases);
  result.elapsedS = elapsedS;
}

}  // namespace flashgate
