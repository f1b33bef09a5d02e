// SPDX-License-Identifier: Apache-2.0
#include "run/firmware_load.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "image/file_text.h"
#include "platform/file_reader.h"
#include "sequence/verify_report.h"

namespace flashgate {
namespace {

constexpr const char* kLogFileSummary = "{}: {} data bytes; range to verify 0x{:08X}, {} bytes, CRC 0x{:04X}";
constexpr const char* kLogFileUnchecked = "; {} cannot be verified";

}  // namespace

// The HEX text of a release, loaded as from a HEX file of that name; its digest, the file's.
bool LoadRelease(CFirmwareLoad& load, const std::string& path, std::string_view text, const CStationPolicy& policy,
                 bool digest) {
  CRelease release;
  std::string why;
  if (!ReadRelease(text, release, why) || !policy.Admit(&release, load.release, why)) {
    load.error = fmt::format("{}: release refused: {}", path, why);
    load.releaseRefused = true;
    return false;
  }
  if (!load.file.LoadFromMemory(release.manifest.hexText, path, digest)) {
    load.error = load.file.LastError();
    return false;
  }
  if (digest) load.file.SetSourceSha256(Sha256Hex(text));
  const std::string made = release.manifest.madeAt.empty() ? "" : ", made " + release.manifest.madeAt;
  load.log.push_back(fmt::format("{}: release {}{}", path, ReleaseText(load.release), made));
  return true;
}

namespace {

// A plain HEX file where the station takes only releases: load.error says so.
bool RefusedAsPlainHex(CFirmwareLoad& load, const std::string& path, const CStationPolicy& policy) {
  std::string why;
  if (policy.Admit(nullptr, load.release, why)) return false;
  load.error = fmt::format("{}: refused: {}", path, why);
  load.releaseRefused = true;
  return true;
}

// A plain HEX file checked (and hashed, with digest) as it is read: its text never takes memory
// whole. False, with nothing done, where the start of the file may be a release's (or tells
// nothing yet): the whole text is read then, as a release is.
bool LoadHexInPieces(CFirmwareLoad& load, const std::string& path, const CStationPolicy& policy, bool digest) {
  platform::CFileReader reader;
  if (!reader.Open(path, kMaxFirmwareFileBytes, load.error)) {
    load.localFailure = reader.LocalFailure();
    return true;
  }
  std::string start(std::min(reader.Size(), kPieceBytes), '\0');
  std::size_t got = 0;
  if (!reader.Read(start.data(), start.size(), got, load.error)) {
    load.localFailure = reader.LocalFailure();
    return true;
  }
  start.resize(got);
  if (LooksLikeRelease(start) || start.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  if (RefusedAsPlainHex(load, path, policy)) return true;
  const auto read = [&reader](char* into, std::size_t capacity, std::size_t& count, std::string& error) {
    return reader.Read(into, capacity, count, error);
  };
  load.ok = load.file.LoadPieces(start, reader.Size(), read, path, digest);
  if (!load.ok) {
    load.error = load.file.LastError();
    load.localFailure = reader.LocalFailure();
  }
  return true;
}

// The whole text read first: a release, or a HEX file whose digest is kept.
void LoadWhole(CFirmwareLoad& load, const std::string& path, bool digest, const CStationPolicy& policy) {
  CFileText text;
  if (!text.Open(path, load.error)) {
    load.localFailure = text.LocalFailure();
  } else if (LooksLikeRelease(text.Text())) {
    load.ok = LoadRelease(load, path, text.Text(), policy, digest);
  } else if (!RefusedAsPlainHex(load, path, policy)) {
    load.ok = load.file.Load(text, path, digest);
    if (!load.ok) load.error = load.file.LastError();
  }
}

}  // namespace

CFirmwareLoad LoadFirmware(const std::string& path, bool digest, const CStationPolicy* policy) {
  const CStationPolicy permissive;
  if (policy == nullptr) policy = &permissive;
  CFirmwareLoad load;
  if (!LoadHexInPieces(load, path, *policy, digest)) LoadWhole(load, path, digest, *policy);
  if (load.ok) {
    load.log.insert(load.log.begin(), kLogHexLoaded);
    load.log.push_back(FileSummaryLine(load.file.Path(), load.file.Summary(), load.file.Range()));
  } else {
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

namespace {

// The digest of a file's bytes, read a piece at a time; empty, with error, where it cannot be read.
std::string FileSha256(const std::string& path, std::string& error) {
  platform::CFileReader reader;
  if (!reader.Open(path, kMaxFirmwareFileBytes, error)) return {};
  CSha256Hex hash;
  std::vector<char> piece(kPieceBytes);
  for (std::size_t got = 1; got > 0;) {
    if (!reader.Read(piece.data(), piece.size(), got, error)) return {};
    hash.Update({piece.data(), got});
  }
  return hash.Finish();
}

}  // namespace

bool FileIsAsLoaded(const CHexImageFile& file, std::string& why) {
  if (file.Sha256().empty()) return true;
  std::string error;
  if (FileSha256(file.Path(), error) == file.SourceSha256()) return true;
  why = error.empty() ? fmt::format("{} has changed on disk since it was loaded; it was not flashed", file.Path())
                      : fmt::format("{} cannot be read again ({}); it was not flashed", file.Path(), error);
  return false;
}

}  // namespace flashgate
