// SPDX-License-Identifier: Apache-2.0
// What a run's verification checked and found, and the words for it: the device's CRC of the
// whole range, how many blocks matched, the first range that did not, the bytes the device's
// CRC cannot cover, and whether a skipped frame there can be ruled out. The command line and
// the window say the same from this one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/hex_file_check.h"
#include "image/verify_plan.h"
#include "run/words.h"

namespace flashgate {

struct CVerifyMismatch {
  CVerifyRange range;      // the range asked, with the CRC the file gives it
  bool wholeRange = true;  // the whole range, not one of its blocks
  std::optional<std::uint16_t> deviceCrc;  // empty: the reply carried no CRC
};

struct CVerifyReport {
  std::uint16_t fileCrc = 0;
  std::optional<std::uint16_t> deviceCrc;  // the device's CRC of the whole range
  std::size_t blocksAsked = 0;
  std::size_t blocksMatched = 0;
  std::optional<CVerifyMismatch> mismatch;
  std::uint64_t bootFlashBytes = 0;  // sent, but outside what the device can check
  std::uint64_t outsideBytes = 0;
  // What the waits before the requests nothing else checks could not rule out: a copy of a
  // reply came later than the quiet spell before one (lateCopySeen), or the link never went
  // quiet before one (quietCutShort).
  bool lateCopySeen = false;
  bool quietCutShort = false;
  double longestCopyLagMs = 0.0;  // from the first send of the request answered
  // With unit data: the CRC of the unit's image (the file with its fields written), the one the
  // device is asked to match; fileCrc stays the file's own.
  std::optional<std::uint16_t> unitCrc;

  std::uint64_t UncheckedBytes() const { return bootFlashBytes + outsideBytes; }
  std::uint16_t ExpectedCrc() const { return unitCrc.value_or(fileCrc); }
  // Whose CRC the device's is compared with, for the words: "the file's", or the unit's image's.
  std::string ExpectedName(const CWords& words = kEnglish) const {
    return unitCrc ? words.Text("Verify", "the file's with the unit's data") : words.Text("Verify", "the file's");
  }
  bool SkipNotRuledOut() const { return lateCopySeen || quietCutShort; }
};

// Why a verification failed, decided from the facts in one fixed order: what the device's CRC
// said first (a CRC that does not match, or none), then an answer that came later than the link
// waited, then a wait for quiet that was cut short.
enum class EVerifyFailure { None, RangeMismatch, BlockMismatch, NoCrc, LateReply, WaitCutShort };
EVerifyFailure VerifyFailureOf(const CVerifyReport& report);
// The device's CRC (of the range or a block) was not the file's, or its reply carried none.
inline bool CrcMismatched(const CVerifyReport& report) {
  const EVerifyFailure failure = VerifyFailureOf(report);
  return failure == EVerifyFailure::RangeMismatch || failure == EVerifyFailure::BlockMismatch ||
         failure == EVerifyFailure::NoCrc;
}

// What a file gives a run's report before anything is asked: its CRC and the bytes the device
// cannot check; all zero for none (reset, info).
CVerifyReport FileReport(const CHexImageFile* file);

// 3072 as "3,072" (in the window's language, its own separator).
std::string WithThousands(std::uint64_t value, const CWords& words = kEnglish);
// "3,072 bytes of boot flash" (and "... and 100 bytes outside the program-flash window");
// empty when the device can check every byte.
std::string UncheckedBytesText(const CVerifyReport& report, const CWords& words = kEnglish);
// Why a verification failed, for the log, stderr and the window's result.
std::string VerifyFailureText(const CVerifyReport& report, const CWords& words = kEnglish);

}  // namespace flashgate
