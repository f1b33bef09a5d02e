// SPDX-License-Identifier: Apache-2.0
#include "run/firmware_load.h"

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "image/file_text.h"
#include "sequence/verify_report.h"

namespace flashgate {
namespace {

constexpr const char* kLogFileSummary = "{}: {} data bytes; range to verify 0x{:08X}, {} bytes, CRC 0x{:04X}";
constexpr const char* kLogFileUnchecked = "; {} cannot be verified";

}  // namespace

CFirmwareLoad LoadFirmware(const std::string& path, bool digest) {
  CFirmwareLoad load;
  load.ok = load.file.Load(path, digest);
  if (load.ok) {
    load.log = {kLogHexLoaded, FileSummaryLine(load.file.Path(), load.file.Summary(), load.file.Range())};
  } else {
    load.error = load.file.LastError();
    load.localFailure = load.file.LastErrorIsLocal();
    load.log = {kLogHexLoadFailed, load.error};
  }
  return load;
}

std::string FileSummaryLine(const std::string& path, const CHexSummary& summary, const CVerifyRange& range) {
  CVerifyReport unchecked;
  unchecked.bootFlashBytes = summary.bootFlashBytes;
  unchecked.outsideBytes = summary.outsideBytes;
  std::string line = fmt::format(kLogFileSummary, path, summary.dataBytes, range.start, range.length, range.crc);
  if (unchecked.UncheckedBytes() > 0) line += fmt::format(kLogFileUnchecked, UncheckedBytesText(unchecked));
  return line;
}

bool FileIsAsLoaded(const CHexImageFile& file, std::string& why) {
  if (file.Sha256().empty()) return true;
  std::string error;
  CFileText text;
  if (text.Open(file.Path(), error) && Sha256Hex(text.Text()) == file.Sha256()) return true;
  why = error.empty() ? fmt::format("{} has changed on disk since it was loaded; it was not flashed", file.Path())
                      : fmt::format("{} cannot be read again ({}); it was not flashed", file.Path(), error);
  return false;
}

}  // namespace flashgate
