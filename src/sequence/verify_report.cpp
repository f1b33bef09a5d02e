// SPDX-License-Identifier: Apache-2.0
#include "sequence/verify_report.h"

#include <fmt/format.h>

namespace flashgate {

// Fills the part of a report that the file alone decides, and turns a report into sentences. A
// null file leaves the report at its defaults, so its counts stay zero. The failure text picks one
// cause by a fixed order of tests, and takes its wording for unchecked bytes from the same
// function callers can use alone, which groups digits through the shared helper.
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
    // A comma goes in where the digits still to come are a multiple of three, never in front: 3072
    // gets one at i = 1 (three left), 5242880 at i = 1 and i = 4.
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

std::string VerifyFailureText(const CVerifyReport& report) {
  // Tested before the mismatch, so a report with both set speaks of the skip alone.
  if (report.skipNotRuledOut) {
    // What nothing but the wait stood for: the frames the CRC cannot see, and blocks whose CRC
    // was asked for before.
    const std::string unchecked = UncheckedBytesText(report);
    // With no unchecked bytes, the doubt can only concern the blocks asked for earlier.
    const std::string what = unchecked.empty() ? "the blocks whose CRC was asked for before"
                                               : "the frames of " + unchecked;
    if (report.quietCutShort) {
      return fmt::format("the device's CRC matched, but frames kept coming from the device, so the link never went "
                         "quiet before {}: the wait for quiet hit its limit, and that a stray reply answered one of "
                         "them cannot be ruled out",
                         what);
    }
    return fmt::format("the device's CRC matched, but replies came back up to {:.1f} ms after their request, later "
                       "than the link waited before {}: that a copy answered one of them cannot be ruled out",
                       report.longestCopyLagMs, what);
  }
  if (!report.mismatch) return "verification failed";
  const CVerifyMismatch& m = *report.mismatch;
  // Must precede both texts below, which dereference the device's CRC.
  if (!m.deviceCrc) return "the device's verify reply carried no CRC";
  if (m.wholeRange) {
    return fmt::format("the device's CRC is 0x{:04X}, the file's is 0x{:04X}", *m.deviceCrc, m.range.crc);
  }
  return fmt::format("the whole range's CRC matched, but the block at 0x{:08X} ({} bytes) differs: the device's CRC "
                     "is 0x{:04X}, the file's is 0x{:04X}",
                     m.range.start, WithThousands(m.range.length), *m.deviceCrc, m.range.crc);
}

}  // namespace flashgate
