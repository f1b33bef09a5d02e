// SPDX-License-Identifier: Apache-2.0
#include "ui/window_words.h"

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "ui/failure_advice.h"
#include "run/outcome_table.h"
#include "sequence/verify_report.h"
#include "station/result_fields.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;

// A phase that waits for a reply shows that it waits, and says so when it is sending again.
std::string WaitText(const CRunProgress& progress) {
  std::string text = PhaseLabel(progress.phase);
  if (progress.unit == EProgressUnit::Sends && progress.done >= 2) {
    text += fmt::format(": no answer, sending again ({}/{})", progress.done, progress.total);
  }
  return text;
}

// A run the history holds no row of is not done for the line, whatever the unit did: it says so
// first, in the failure's colour.
constexpr const char* kNotRecorded = "Not recorded: ";
std::string NotRecordedText(const std::string& why) {
  return fmt::format("The run history could not be written ({}): this run is in no history row. Fix the history "
                     "before the next unit.\n",
                     why);
}

// "Verification failed: the device's CRC is ..." is headed "Verification failed".
std::string HeadlineOf(const std::string& sentence) {
  const std::size_t end = sentence.find_first_of(":;(");
  std::string headline = sentence.substr(0, end);
  while (!headline.empty() && headline.back() == ' ') headline.pop_back();
  return headline;
}

CTileWords OneUnitWords(const CTarget& target, const CDeviceResult& result, const std::string& file, int attempt,
                        const CUnitPast& past) {
  CTileWords words;
  // The unit's run and its record are told apart: a verified unit whose row was not written is
  // no success for the line, but its run did not stop half way.
  const bool ranThrough = IsSuccess(result.outcome);
  words.success = ranThrough && result.notRecorded.empty();
  COutcomeFacts facts = result.Facts();
  facts.detail = result.systemError;
  // A few words in large type; the whole sentence, CRCs and all, below it in the normal size.
  const std::string sentence = WindowResultText(result.outcome, facts, result.elapsedS);
  words.headline = HeadlineOf(sentence);
  // Verified all the same, but the next unit on this link may not be: the headline says so too.
  if (IsSuccess(result.outcome) && result.Lost() >= kManyResends) words.headline += " \u2014 the link is losing packets";
  if (!result.notRecorded.empty()) words.headline = kNotRecorded + words.headline;
  words.detail = result.notRecorded.empty() ? std::string() : NotRecordedText(result.notRecorded);
  words.detail += sentence + (sentence.ends_with('.') ? "\n" : ".\n");
  if (attempt > 1) words.detail += fmt::format("Attempt {} \u00b7 ", attempt);
  words.detail += fmt::format("{}{}; {:.1f} s", UnitName(target), file.empty() ? "" : " \u00b7 " + file, result.elapsedS);
  if (!result.loaderVersion.empty()) words.detail += fmt::format("; boot loader {}", result.loaderVersion);
  if (!result.phases.empty() && !ranThrough) words.detail += fmt::format("; stopped while {}", result.phases.back().phase);
  if (!result.unitData.empty()) words.detail += "\nUnit data: " + UnitDataWords(result.unitData);
  if (const CFailureAdvice advice = AdviceFor(result, past); !advice.empty()) {
    words.detail += fmt::format("\nWhy: {}.\nNext: {}.", advice.cause, advice.nextStep);
  }
  words.barFraction = ranThrough ? 1.0 : 0.0;
  const char* ended = result.outcome == ERunOutcome::Interrupted ? "Stopped" : "Failed";
  words.status = !ranThrough ? ended : words.success ? "Done" : "Done, but not recorded";
  return words;
}

}  // namespace

CFileCardWords FileCardWords(const CHexImageFile& file, std::uint64_t bytesOnDisk) {
  const CHexSummary& summary = file.Summary();
  const CVerifyRange range = file.Range();
  CVerifyReport unchecked = FileReport(&file);
  CFileCardWords words;
  words.sizes = fmt::format("{} bytes on disk, {} data bytes", WithThousands(bytesOnDisk), WithThousands(summary.dataBytes));
  words.range = fmt::format("range 0x{:08X}, {} bytes, CRC 0x{:04X}", range.start, WithThousands(range.length), range.crc);
  words.range += unchecked.UncheckedBytes() > 0 ? "; " + UncheckedBytesText(unchecked) + " are sent but cannot be verified"
                                                : "; the device can verify every byte";
  return words;
}

std::string WrappableKeys(const std::string& text) {
  static const std::regex kFingerprint("\\b([0-9a-f]{16})([0-9a-f]{16})([0-9a-f]{16})([0-9a-f]{16})\\b");
  return std::regex_replace(text, kFingerprint, "$1 $2 $3 $4");
}

std::string UnitName(const CTarget& target) {
  return target.unit.empty() ? target.text : fmt::format("unit {} at {}", target.unit, target.text);
}

CTileWords ResultWords(const CUnitTable& units, const std::string& file, double seconds, int attempt,
                       const CUnitPast& past) {
  if (units.Size() == 1 && units.Row(0).result) {
    return OneUnitWords(units.Row(0).target, *units.Row(0).result, file, attempt, past);
  }
  const CUnitTable::CTally tally = units.Tally();
  CTileWords words;
  words.headline = tally.failed.empty()
                       ? fmt::format("{} of {} verified", tally.succeeded, units.Size())
                       : fmt::format("{} of {} verified; {} failed", tally.succeeded, units.Size(), tally.failed.size());
  std::size_t unrecorded = 0;
  std::string why;
  for (const CUnitTable::CRow& row : units.Rows()) {
    if (!row.result || row.result->notRecorded.empty()) continue;
    ++unrecorded;
    why = row.result->notRecorded;
  }
  if (unrecorded > 0) words.headline = fmt::format("{}{} units; {}", kNotRecorded, unrecorded, words.headline);
  words.detail = unrecorded > 0 ? NotRecordedText(why) : std::string();
  words.detail += fmt::format("{} units{}; {:.1f} s", units.Size(), file.empty() ? "" : " \u00b7 " + file, seconds);
  if (tally.known < units.Size()) words.detail += fmt::format("; {} not run", units.Size() - tally.known);
  if (!tally.failed.empty()) {
    std::vector<std::string> names;
    for (const std::size_t row : tally.failed) names.push_back(UnitName(units.Row(row).target));
    words.detail += "\nFailed: " + fmt::format("{}", fmt::join(names, ", ")) + "; each row says why";
  }
  words.success = tally.failed.empty() && tally.known == units.Size() && unrecorded == 0;
  words.barFraction = units.Size() == 0 ? 0.0 : static_cast<double>(tally.known) / static_cast<double>(units.Size());
  words.status = fmt::format("{} of {} units ended", tally.known, units.Size());
  return words;
}

CProgressWords OneUnitProgress(const CRunProgress& progress, std::chrono::steady_clock::duration waited,
                               std::chrono::milliseconds loaderBudget) {
  CProgressWords words;
  if (progress.phase == ERunPhase::Programming) {
    words.countsBytes = true;
    words.fraction = progress.BytesFraction();
    words.status = fmt::format("Programming: {:.0f}%", words.fraction * 100.0);
    if (progress.resends > 0) words.status += fmt::format("; no answer to some frames, {} sent again", progress.resends);
    return words;
  }
  words.status = WaitText(progress);
  if (progress.phase == ERunPhase::WaitingForLoader) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(loaderBudget - waited + 999ms);
    words.status = fmt::format("Waiting for boot loader: {} s left", std::max<long>(0, static_cast<long>(left.count())));
  }
  return words;
}

CProgressWords RunProgress(const CUnitTable& units) {
  const CUnitTable::CRunCounts counts = units.RunCounts();
  CProgressWords words;
  words.countsBytes = true;
  words.fraction = counts.devices == 0 ? 0.0 : counts.done / static_cast<double>(counts.devices);
  words.status = fmt::format("{} of {} units ended; {} running", counts.ended, counts.devices, counts.running);
  return words;
}

std::string EnterHintWords(const CEnterFacts& facts) {
  const std::string& serial = facts.serial;
  if (facts.running) {
    if (serial.empty()) return {};
    return facts.listRows > 0 ? fmt::format("{} waits: Enter gives it to the selected row once this run ends", serial)
                              : fmt::format("{} waits: Enter programs it once this run ends", serial);
  }
  if (facts.listRows > 0) {
    std::string text = serial.empty() ? std::string() : fmt::format("Enter gives {} to the selected row", serial);
    if (facts.retryRows > 0) {
      text += fmt::format("{}Retry runs the {} unit{} that did not succeed", text.empty() ? "" : " \u00b7 ",
                          facts.retryRows, facts.retryRows == 1 ? "" : "s");
    }
    return text;
  }
  const std::string& who = serial.empty() ? facts.address : serial;
  if (!facts.retryUnit.empty() && facts.retryUnit == who) return fmt::format("Enter and Retry program {}", who);
  std::string text = who.empty() ? std::string() : "Enter programs " + who;
  if (!facts.retryUnit.empty()) text += fmt::format("{}Retry {}", text.empty() ? "" : " \u00b7 ", facts.retryUnit);
  return text;
}

std::string DowngradeQuestion(const CHigherVersion& higher, const std::string& product, const std::string& when) {
  return fmt::format("{} got {} {} at {} ({}), and this release is {}, lower.\n\nProgram {} {} all the same?", higher.unit,
                     higher.product, higher.version, when, OutcomeWords(higher.outcome), higher.wanted, product,
                     higher.wanted);
}

CTileWords DeclinedDowngradeWords(const CHigherVersion& higher, const std::string& when) {
  CTileWords words;
  words.neutral = true;
  words.headline = "Not programmed: downgrade declined";
  words.detail = fmt::format("{} got {} {} at {} ({}); this release is {}, lower. Nothing was sent to it.\nNext: "
                             "program it with {} or later, or press Program again and answer Yes to give it {} all "
                             "the same.",
                             higher.unit, higher.product, higher.version, when, OutcomeWords(higher.outcome),
                             higher.wanted, higher.version, higher.wanted);
  words.status = "Not programmed";
  return words;
}

}  // namespace flashgate
