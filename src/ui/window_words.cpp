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
std::string WaitText(const CRunProgress& progress, const CWords& words) {
  std::string text = PhaseLabel(progress.phase, words);
  // done counts the sends, the first included, so only from 2 on is something being sent again: 2
  // of 5 adds "(2/5)", while 1 leaves the bare phase label.
  if (progress.unit == EProgressUnit::Sends && progress.done >= 2) {
    text += Fill(words.Text("Progress", ": no answer, sending again ({}/{})"), progress.done, progress.total);
  }
  return text;
}

// A run the history holds no row of is not done for the line, whatever the unit did: it says so
// first, in the failure's colour.
std::string NotRecorded(const CWords& words) { return words.Text("Tile", "Not recorded: "); }
// The text ends with a newline because both tiles put it in front of their own detail, which then
// starts on a fresh line.
std::string NotRecordedText(const std::string& why, const CWords& words) {
  return Fill(words.Text("Tile", "The run history could not be written ({}): this run is in no history row. Fix the "
                                 "history before the next unit.\n"),
              why);
}

// "Verification failed: the device's CRC is ..." is headed "Verification failed".
std::string HeadlineOf(const std::string& sentence) {
  // Cuts at the first colon, semicolon or opening bracket; with none of them find_first_of gives
  // npos and the whole sentence is the headline. The loop below drops the space that a cut before
  // a bracket leaves behind.
  const std::size_t end = sentence.find_first_of(":;(");
  std::string headline = sentence.substr(0, end);
  while (!headline.empty() && headline.back() == ' ') headline.pop_back();
  return headline;
}

// Builds the tile of a single unit from one result sentence: its beginning becomes the headline
// and the whole of it goes into the detail. The detail is appended in reading order, so the order
// of the statements is the order on the tile: the missing record, the sentence, the attempt and
// unit, then what is known of the loader, the phase, the unit data and the advice.
CTileWords OneUnitWords(const CTarget& target, const CDeviceResult& result, const std::string& file, int attempt,
                        const CUnitPast& past, const CWords& words) {
  CTileWords tile;
  // The unit's run and its record are told apart: a verified unit whose row was not written is
  // no success for the line, but its run did not stop half way.
  const bool ranThrough = IsSuccess(result.outcome);
  tile.success = ranThrough && result.notRecorded.empty();
  COutcomeFacts facts = result.Facts();
  facts.detail = result.systemError;
  // A few words in large type; the whole sentence, CRCs and all, below it in the normal size.
  const std::string sentence = WindowResultText(result.outcome, facts, result.elapsedS, words);
  tile.headline = HeadlineOf(sentence);
  // Verified all the same, but the next unit on this link may not be: the headline says so too.
  if (IsSuccess(result.outcome) && result.Lost() >= kManyResends) tile.headline += words.Text("Tile", " \u2014 the link is losing packets");
  if (!result.notRecorded.empty()) tile.headline = NotRecorded(words) + tile.headline;
  tile.detail = result.notRecorded.empty() ? std::string() : NotRecordedText(result.notRecorded, words);
  // The sentence may bring its own full stop; this keeps it from getting two.
  tile.detail += sentence + (sentence.ends_with('.') ? "\n" : ".\n");
  if (attempt > 1) tile.detail += Fill(words.Text("Tile", "Attempt {} \u00b7 "), attempt);
  tile.detail += fmt::format("{}{}; {:.1f} s", UnitName(target, words), file.empty() ? "" : " \u00b7 " + file, result.elapsedS);
  if (!result.loaderVersion.empty()) tile.detail += Fill(words.Text("Tile", "; boot loader {}"), result.loaderVersion);
  // The last phase entered is where a failed run stopped. The test for empty comes first because
  // back() needs at least one phase, and ranThrough, not tile.success, keeps a verified but
  // unrecorded unit from being said to have stopped.
  if (!result.phases.empty() && !ranThrough) {
    tile.detail += Fill(words.Text("Tile", "; stopped while {}"), words.Word("Phase", result.phases.back().phase));
  }
  if (!result.unitData.empty()) tile.detail += words.Text("Tile", "\nUnit data: ") + UnitDataWords(result.unitData);
  if (const CFailureAdvice advice = AdviceFor(result, past, words); !advice.empty()) {
    tile.detail += Fill(words.Text("Tile", "\nWhy: {}.\nNext: {}."), advice.cause, advice.nextStep);
  }
  // The bar follows the unit's run and not its record: a verified unit without a history row gets
  // a full bar although tile.success is false.
  tile.barFraction = ranThrough ? 1.0 : 0.0;
  const std::string ended = result.outcome == ERunOutcome::Interrupted ? words.Text("Tile", "Stopped") : words.Text("Tile", "Failed");
  // Three endings: a run that did not succeed shows Stopped or Failed, a recorded success Done,
  // and a success without its record says so.
  tile.status = !ranThrough ? ended : tile.success ? words.Text("Tile", "Done") : words.Text("Tile", "Done, but not recorded");
  return tile;
}

}  // namespace

CFileCardWords FileCardWords(const CHexImageFile& file, std::uint64_t bytesOnDisk, const CWords& words) {
  const CHexSummary& summary = file.Summary();
  const CVerifyRange range = file.Range();
  // The report is made from the file alone, so the card can tell which bytes cannot be verified
  // before any unit is programmed.
  CVerifyReport unchecked = FileReport(&file);
  CFileCardWords card;
  card.sizes = Fill(words.Text("File card", "{} bytes on disk, {} data bytes"), WithThousands(bytesOnDisk, words),
                    WithThousands(summary.dataBytes, words));
  // The start is padded to eight hex digits and the CRC to four: a start of 0x1000 is shown as
  // 0x00001000.
  card.range = Fill(words.Text("File card", "range 0x{:08X}, {} bytes, CRC 0x{:04X}"), range.start,
                    WithThousands(range.length, words), range.crc);
  card.range += unchecked.UncheckedBytes() > 0
                    ? Fill(words.Text("File card", "; {} are sent but cannot be verified"), UncheckedBytesText(unchecked, words))
                    : words.Text("File card", "; the device can verify every byte");
  return card;
}

std::string WrappableKeys(const std::string& text) {
  // The word boundaries at both ends let only a run of exactly 64 lower-case hex digits match. A
  // digest of 40 digits, a longer run or one written directly after "0x" stays whole. The pattern
  // is static so that it is compiled once.
  static const std::regex kFingerprint("\\b([0-9a-f]{16})([0-9a-f]{16})([0-9a-f]{16})([0-9a-f]{16})\\b");
  return std::regex_replace(text, kFingerprint, "$1 $2 $3 $4");
}

std::string UnitName(const CTarget& target, const CWords& words) {
  return target.unit.empty() ? target.text : Fill(words.Text("Tile", "unit {} at {}"), target.unit, target.text);
}

// A table of one row with a result goes to OneUnitWords, which takes the time from the result
// itself; seconds is used only for the summary below, and attempt and past only for the single
// unit. The summary covers the whole table and not just the last run, so after a Retry the rows
// that were not run again still count.
CTileWords ResultWords(const CUnitTable& units, const std::string& file, double seconds, int attempt,
                       const CUnitPast& past, const CWords& words) {
  if (units.Size() == 1 && units.Row(0).result) {
    return OneUnitWords(units.Row(0).target, *units.Row(0).result, file, attempt, past, words);
  }
  const CUnitTable::CTally tally = units.Tally();
  CTileWords tile;
  // No failure does not mean that all were verified: three successes in a list of five, with two
  // rows not run, read "3 of 5 verified", and the detail adds the two.
  tile.headline = tally.failed.empty()
                      ? Fill(words.Text("Tile", "{} of {} verified"), tally.succeeded, units.Size())
                      : Fill(words.Text("Tile", "{} of {} verified; {} failed"), tally.succeeded, units.Size(),
                             tally.failed.size());
  std::size_t unrecorded = 0;
  std::string why;
  for (const CUnitTable::CRow& row : units.Rows()) {
    if (!row.result || row.result->notRecorded.empty()) continue;
    ++unrecorded;
    // Each unrecorded row overwrites the reason, so the detail gives the one of the last such row
    // while the headline gives their number.
    why = row.result->notRecorded;
  }
  // The headline made above becomes the last argument of the new one: with two of four rows
  // unrecorded it reads "Not recorded: 2 units; 4 of 4 verified".
  if (unrecorded > 0) tile.headline = Fill(words.Text("Tile", "{}{} units; {}"), NotRecorded(words), unrecorded, tile.headline);
  tile.detail = unrecorded > 0 ? NotRecordedText(why, words) : std::string();
  tile.detail += Fill(words.Text("Tile", "{} units{}; {:.1f} s"), units.Size(), file.empty() ? "" : " \u00b7 " + file, seconds);
  // The sizes are unsigned, so the difference is taken only where known is the smaller.
  if (tally.known < units.Size()) tile.detail += Fill(words.Text("Tile", "; {} not run"), units.Size() - tally.known);
  if (!tally.failed.empty()) {
    std::vector<std::string> names;
    for (const std::size_t row : tally.failed) names.push_back(UnitName(units.Row(row).target, words));
    tile.detail += Fill(words.Text("Tile", "\nFailed: {}; each row says why"), fmt::format("{}", fmt::join(names, ", ")));
  }
  tile.success = tally.failed.empty() && tally.known == units.Size() && unrecorded == 0;
  // An empty table would divide by zero, so its bar is set to 0. Both counts are cast first, since
  // three of four in whole numbers would give 0 and not 0.75.
  tile.barFraction = units.Size() == 0 ? 0.0 : static_cast<double>(tally.known) / static_cast<double>(units.Size());
  tile.status = Fill(words.Text("Tile", "{} of {} units ended"), tally.known, units.Size());
  return tile;
}

// Programming is the one phase with a fraction and returns early. Every other phase leaves
// countsBytes false and the fraction 0, and its status is the wait text unless the boot loader is
// awaited.
CProgressWords OneUnitProgress(const CRunProgress& progress, std::chrono::steady_clock::duration waited,
                               std::chrono::milliseconds loaderBudget, const CWords& words) {
  CProgressWords shown;
  if (progress.phase == ERunPhase::Programming) {
    shown.countsBytes = true;
    shown.fraction = progress.BytesFraction();
    shown.status = Fill(words.Text("Progress", "Programming: {:.0f}%"), shown.fraction * 100.0);
    if (progress.resends > 0) {
      shown.status += Fill(words.Text("Progress", "; no answer to some frames, {} sent again"), progress.resends);
    }
    return shown;
  }
  shown.status = WaitText(progress, words);
  if (progress.phase == ERunPhase::WaitingForLoader) {
    // duration_cast cuts off the fraction, so 999 ms are added to round up: with a budget of 10 s
    // and 9.2 s waited, 0.8 s are left and 1 s is shown, not 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(loaderBudget - waited + 999ms);
    // Once the wait has gone past its budget the difference is negative; the line then stays at 0
    // s.
    shown.status = Fill(words.Text("Progress", "Waiting for boot loader: {} s left"),
                        std::max<long>(0, static_cast<long>(left.count())));
  }
  return shown;
}

CProgressWords RunProgress(const CUnitTable& units, const CWords& words) {
  const CUnitTable::CRunCounts counts = units.RunCounts();
  CProgressWords shown;
  shown.countsBytes = true;
  // done may hold parts of devices: one ended and one halfway through its bytes make 1.5, which
  // over two devices is 0.75. The divisor is the run's devices and not the table's rows, so a
  // Retry of two rows can fill the bar. Before a run there are no devices, hence the test for 0.
  shown.fraction = counts.devices == 0 ? 0.0 : counts.done / static_cast<double>(counts.devices);
  shown.status = Fill(words.Text("Progress", "{} of {} units ended; {} running"), counts.ended, counts.devices, counts.running);
  return shown;
}

// The cases are tested in order: a run under way comes before everything else, then a list, then
// the single unit. An empty answer means that there is nothing to announce.
std::string EnterHintWords(const CEnterFacts& facts, const CWords& words) {
  const std::string& serial = facts.serial;
  if (facts.running) {
    if (serial.empty()) return {};
    return facts.listRows > 0 ? Fill(words.Text("Enter", "{} waits: Enter gives it to the selected row once this run ends"), serial)
                              : Fill(words.Text("Enter", "{} waits: Enter programs it once this run ends"), serial);
  }
  const std::string dot = " \u00b7 ";
  if (facts.listRows > 0) {
    std::string text = serial.empty() ? std::string() : Fill(words.Text("Enter", "Enter gives {} to the selected row"), serial);
    if (facts.retryRows > 0) {
      // The dot only separates, so it is left out when no serial has put a text before it. One row
      // has a text of its own because the other is in the plural.
      text += (text.empty() ? "" : dot) + (facts.retryRows == 1
                                               ? words.Text("Enter", "Retry runs the 1 unit that did not succeed")
                                               : Fill(words.Text("Enter", "Retry runs the {} units that did not succeed"),
                                                      facts.retryRows));
    }
    return text;
  }
  // A serial in the field comes before the address, which names the unit only when no serial is
  // entered.
  const std::string& who = serial.empty() ? facts.address : serial;
  // The test for an empty retryUnit matters: with neither serial nor address it would equal who,
  // and the hint would name no unit.
  if (!facts.retryUnit.empty() && facts.retryUnit == who) return Fill(words.Text("Enter", "Enter and Retry program {}"), who);
  std::string text = who.empty() ? std::string() : Fill(words.Text("Enter", "Enter programs {}"), who);
  if (!facts.retryUnit.empty()) text += (text.empty() ? "" : dot) + Fill(words.Text("Enter", "Retry {}"), facts.retryUnit);
  return text;
}

std::string DowngradeQuestion(const CHigherVersion& higher, const std::string& product, const std::string& when,
                              const CWords& words) {
  // The arguments fill the placeholders by position. The first product and version are those the
  // unit already got, while product and wanted at the end are what would be programmed now.
  return Fill(words.Text("Downgrade", "{} got {} {} at {} ({}), and this release is {}, lower.\n\nProgram {} {} all the "
                                      "same?"),
              higher.unit, higher.product, higher.version, when, words.Word("Outcome", OutcomeWords(higher.outcome)),
              higher.wanted, product, higher.wanted);
}

CTileWords DeclinedDowngradeWords(const CHigherVersion& higher, const std::string& when, const CWords& words) {
  CTileWords tile;
  // success stays false as well, so whoever shows the tile has to look at neutral before taking it
  // for a failure.
  tile.neutral = true;
  tile.headline = words.Text("Downgrade", "Not programmed: downgrade declined");
  tile.detail = Fill(words.Text("Downgrade", "{} got {} {} at {} ({}); this release is {}, lower. Nothing was sent to "
                                             "it.\nNext: program it with {} or later, or press Program again and "
                                             "answer Yes to give it {} all the same."),
                     higher.unit, higher.product, higher.version, when, words.Word("Outcome", OutcomeWords(higher.outcome)),
                     higher.wanted, higher.version, higher.wanted);
  tile.status = words.Text("Downgrade", "Not programmed");
  return tile;
}

}  // namespace flashgate
