// SPDX-License-Identifier: Apache-2.0
#include "sequence/verify_report.h"

#include <fmt/format.h>

namespace flashgate {

CVerifyReport FileReport(const CHexImageFile* file) {
  CVerifyReport report;
  if (file == nullptr) return report;
  report.fileCrc = file->Range().crc;
  report.bootFlashBytes = file->Summary().bootFlashBytes;
  report.outsideBytes = file->Summary().outsideBytes;
  return report;
}

std::string WithThousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string UncheckedBytesText(const CVerifyReport& report) {
  std::string text;
  if (report.bootFlashBytes > 0) text = fmt::format("{} bytes of boot flash", WithThousands(report.bootFlashBytes));
  if (report.outsideBytes > 0) {
    if (!text.empty()) text += " and ";
    text += fmt::format("{} bytes outside the program-flash window", WithThousands(report.outsideBytes));
  }
  return text;
}

EVerifyFailure VerifyFailureOf(const CVerifyReport& report) {
  if (report.mismatch) {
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
std::string Unchecked(const CVerifyReport& report) {
  const std::string unchecked = UncheckedBytesText(report);
  return unchecked.empty() ? "the blocks whose CRC was asked for before" : "the frames of " + unchecked;
}

std::string LateReplyText(const CVerifyReport& report) {
  return fmt::format("replies came back up to {:.1f} ms after their request, later than the link waited before {}",
                     report.longestCopyLagMs, Unchecked(report));
}

std::string CutShortText(const CVerifyReport& report) {
  return fmt::format("frames kept coming from the device, so the link never went quiet before {}", Unchecked(report));
}

// A CRC that did not match says it all; what the link also saw follows it, for the record.
std::string AlsoSeen(const CVerifyReport& report) {
  if (report.lateCopySeen) return "; also, " + LateReplyText(report);
  if (report.quietCutShort) return "; also, " + CutShortText(report);
  return {};
}

}  // namespace

std::string VerifyFailureText(const CVerifyReport& report) {
  switch (VerifyFailureOf(report)) {
    case EVerifyFailure::RangeMismatch:
      return fmt::format("the device's CRC is 0x{:04X}, {} is 0x{:04X}", *report.mismatch->deviceCrc,
                         report.ExpectedName(), report.mismatch->range.crc) +
             AlsoSeen(report);
    case EVerifyFailure::BlockMismatch: {
      const CVerifyMismatch& m = *report.mismatch;
      return fmt::format("the whole range's CRC matched, but the block at 0x{:08X} ({} bytes) differs: the device's "
                         "CRC is 0x{:04X}, {} is 0x{:04X}",
                         m.range.start, WithThousands(m.range.length), *m.deviceCrc, report.ExpectedName(), m.range.crc) +
             AlsoSeen(report);
    }
    case EVerifyFailure::NoCrc: return "the device's verify reply carried no CRC" + AlsoSeen(report);
    case EVerifyFailure::LateReply:
      return "the device's CRC matched, but " + LateReplyText(report) +
             ": that a copy answered one of them cannot be ruled out";
    case EVerifyFailure::WaitCutShort:
      return "the device's CRC matched, but " + CutShortText(report) +
             ": the wait for quiet hit its limit, and that a stray reply answered one of them cannot be ruled out";
    case EVerifyFailure::None: break;
  }
  return "verification failed";
}

}  // namespace flashgate
