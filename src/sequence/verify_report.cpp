// SPDX-License-Identifier: Apache-2.0
#include "sequence/verify_report.h"

#include <fmt/format.h>

namespace flashgate {

// Turns the facts a verification gathered into one verdict and the sentence that explains it.
// FileReport starts the record from the file, VerifyFailureOf ranks what was found, and
// VerifyFailureText words that verdict, adding any doubt the waits left behind a CRC failure. The
// texts are built from fragments looked up in the CWords passed in, so a report can be told in
// another language without touching the decision. Nothing here changes a report after FileReport
// has returned it.
CVerifyReport FileReport(const CHexImageFile* file) {
  CVerifyReport report;
  if (file == nullptr) return report;
  report.fileCrc = file->Range().crc;
  report.bootFlashBytes = file->Summary().bootFlashBytes;
  report.outsideBytes = file->Summary().outsideBytes;
  return report;
}

// A separator goes in front of a digit when the digits still to come, that one included, are a
// multiple of three. For 3072 that is index 1, with 4 - 1 = 3 left, which gives "3,072". The test
// on i keeps 999 from starting with a separator.
std::string WithThousands(std::uint64_t value, const CWords& words) {
  const std::string digits = std::to_string(value);
  const std::string separator = words.Text("Number", ",");
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += separator;
    grouped += digits[i];
  }
  return grouped;
}

// The result doubles as a signal: Unchecked() takes an empty string to mean that no sent bytes
// escaped the device's CRC.
std::string UncheckedBytesText(const CVerifyReport& report, const CWords& words) {
  std::string text;
  if (report.bootFlashBytes > 0) {
    text = Fill(words.Text("Verify", "{} bytes of boot flash"), WithThousands(report.bootFlashBytes, words));
  }
  if (report.outsideBytes > 0) {
    if (!text.empty()) text += words.Text("Verify", " and ");
    text += Fill(words.Text("Verify", "{} bytes outside the program-flash window"),
                        WithThousands(report.outsideBytes, words));
  }
  return text;
}

EVerifyFailure VerifyFailureOf(const CVerifyReport& report) {
  if (report.mismatch) {
    // The missing CRC is tested before wholeRange, so a reply without one is NoCrc for a block as
    // well. The two mismatch verdicts therefore guarantee that deviceCrc holds a value.
    if (!report.mismatch->deviceCrc) return EVerifyFailure::NoCrc;
    return report.mismatch->wholeRange ? EVerifyFailure::RangeMismatch : EVerifyFailure::BlockMismatch;
  }
  if (report.lateCopySeen) return EVerifyFailure::LateReply;
  if (report.quietCutShort) return EVerifyFailure::WaitCutShort;
  return EVerifyFailure::None;
}

namespace {

// What nothing but the wait stood for: the frames the CRC cannot see, and blocks whose CRC was
// asked for before.
std::string Unchecked(const CVerifyReport& report, const CWords& words) {
  const std::string unchecked = UncheckedBytesText(report, words);
  return unchecked.empty() ? words.Text("Verify", "the blocks whose CRC was asked for before")
                           : Fill(words.Text("Verify", "the frames of {}"), unchecked);
}

std::string LateReplyText(const CVerifyReport& report, const CWords& words) {
  return Fill(words.Text("Verify", "replies came back up to {:.1f} ms after their request, later than the link "
                                        "waited before {}"),
      report.longestCopyLagMs, Unchecked(report, words));
}

std::string CutShortText(const CVerifyReport& report, const CWords& words) {
  return Fill(words.Text("Verify", "frames kept coming from the device, so the link never went quiet before {}"),
      Unchecked(report, words));
}

// A CRC that did not match says it all; what the link also saw follows it, for the record.
std::string AlsoSeen(const CVerifyReport& report, const CWords& words) {
  // At most one clause is added, and a late reply hides a wait cut short, the same order as in
  // VerifyFailureOf.
  if (report.lateCopySeen) return words.Text("Verify", "; also, ") + LateReplyText(report, words);
  if (report.quietCutShort) return words.Text("Verify", "; also, ") + CutShortText(report, words);
  return {};
}

}  // namespace

std::string VerifyFailureText(const CVerifyReport& report, const CWords& words) {
  switch (VerifyFailureOf(report)) {
    case EVerifyFailure::RangeMismatch:
      // Dereferencing mismatch and deviceCrc relies on the verdict: RangeMismatch and
      // BlockMismatch are returned only when both are set. A change to VerifyFailureOf must keep
      // that.
      return Fill(words.Text("Verify", "the device's CRC is 0x{:04X}, {} is 0x{:04X}"),
                         *report.mismatch->deviceCrc, report.ExpectedName(words), report.mismatch->range.crc) +
             AlsoSeen(report, words);
    case EVerifyFailure::BlockMismatch: {
      const CVerifyMismatch& m = *report.mismatch;
      // The expected value is the CRC of the block's own range, not ExpectedCrc(), which belongs
      // to the whole range.
      return Fill(words.Text("Verify", "the whole range's CRC matched, but the block at 0x{:08X} "
                                                           "({} bytes) differs: the device's CRC is 0x{:04X}, {} is "
                                                           "0x{:04X}"),
                         m.range.start, WithThousands(m.range.length, words), *m.deviceCrc, report.ExpectedName(words),
                         m.range.crc) +
             AlsoSeen(report, words);
    }
    case EVerifyFailure::NoCrc: return words.Text("Verify", "the device's verify reply carried no CRC") + AlsoSeen(report, words);
    case EVerifyFailure::LateReply:
      return Fill(words.Text("Verify", "the device's CRC matched, but {}: that a copy answered one "
                                                           "of them cannot be ruled out"),
                         LateReplyText(report, words));
    case EVerifyFailure::WaitCutShort:
      return Fill(words.Text("Verify", "the device's CRC matched, but {}: the wait for quiet hit "
                                                           "its limit, and that a stray reply answered one of them "
                                                           "cannot be ruled out"),
                         CutShortText(report, words));
    case EVerifyFailure::None: break;
  }
  // Reached for a report that holds no failure, so a caller that asks anyway still gets a
  // sentence.
  return words.Text("Verify", "verification failed");
}

}  // namespace flashgate
