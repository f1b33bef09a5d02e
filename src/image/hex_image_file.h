// SPDX-License-Identifier: Apache-2.0
// The firmware file: read and checked once, then never changed. It holds the decoded records
// (program requests carry them to the device unchanged; a CHexRecordCursor hands them out), the
// 5 MiB flash image with the start, length and CRC the device is asked to verify, the file's
// summary and the SHA-256 of the very bytes read. The file is read into memory at load, so later
// changes to it on disk cannot change a run that is under way. Copies share the records and the
// image: one loaded file serves every device of a run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "image/hex_file_check.h"
#include "image/verify_range.h"

namespace flashgate {

class CFileText;

// Decodes hex pairs from text until a pair that holds the terminating NUL; returns the count.
// A pair that is not hexadecimal stores 0 and still counts as one byte.
std::size_t DecodeHexPairs(const char* text, std::uint8_t* destination);

class CHexImageFile {
 public:
  CHexImageFile();
  ~CHexImageFile();
  CHexImageFile(CHexImageFile&&) noexcept;
  CHexImageFile& operator=(CHexImageFile&&) noexcept;
  // Shares the loaded records and image, read-only.
  CHexImageFile(const CHexImageFile& other);

  // Reads and checks the file. On failure returns false with LastError() set, and everything an
  // earlier successful load set up is kept. With digest, the SHA-256 of the very bytes read is
  // kept too (Sha256()), so a file changed on disk later cannot be named for what was flashed.
  bool Load(const std::string& path, bool digest = false);
  // As Load, from a file read already; its text is given back as the check passes it, so the
  // text, the records and the image never take their whole memory at once. The text is not to
  // be read again, whether the load succeeds or not.
  bool Load(CFileText& text, const std::string& path, bool digest = false);
  // As Load, for a text read in pieces (CheckHexPieces): start holds the first, read gives the
  // rest. The whole text never takes memory at once; with digest, each piece is hashed as it
  // comes, and the file is read to its end for it.
  bool LoadPieces(std::string_view start, std::size_t textBytes, const ReadFunction& read, const std::string& path,
                  bool digest = false);
  // 64 hex digits; empty unless the last load was asked for it.
  const std::string& Sha256() const { return m_sha256; }
  // As Load, from bytes read already; label names them in errors and is the Path().
  bool LoadFromMemory(std::string_view fileBytes, const std::string& label, bool digest = false);
  // The SHA-256 of the file as it lies on disk, where that is not the HEX text itself (a release
  // file that holds it); else the same as Sha256(). A file changed on disk is told by it.
  const std::string& SourceSha256() const { return m_sourceSha256.empty() ? m_sha256 : m_sourceSha256; }
  void SetSourceSha256(std::string sha256) { m_sourceSha256 = std::move(sha256); }
  const std::string& LastError() const { return m_error; }
  // The last load failed for a reason of this machine (no descriptors, no memory), not the file.
  bool LastErrorIsLocal() const { return m_errorIsLocal; }
  bool IsOpen() const { return m_open; }
  const std::string& Path() const { return m_path; }

  // The decoded records, in file order; empty before a load.
  const std::shared_ptr<const CHexRecords>& Records() const { return m_records; }
  std::int32_t TotalLines() const { return m_records ? static_cast<std::int32_t>(m_records->Count()) : 0; }
  const CHexSummary& Summary() const { return m_records ? m_records->summary : kNoSummary; }

  // The flash image over the verified range: the data bytes in the window, 0xFF between them.
  // The range runs from the lowest data address down to a multiple of 4 to the highest end plus
  // its remainder mod 4 (clamped to the window). Its CRC is taken when the file is loaded, from
  // the records themselves where they run upward, as nearly every file's do.
  CVerifyRange Range() const { return {m_imageStart, m_imageLength, m_imageCrc}; }
  void BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) const;
  // The image's bytes, from Range().start for Range().length bytes. Built the first time it is
  // asked for (the verify blocks need it; inspect and a whole-range verify do not), over the
  // range alone, once for the file and every copy of it, from any thread.
  std::span<const std::uint8_t> RangeBytes() const;

 private:
  std::string m_path;
  std::string m_sha256;
  std::string m_sourceSha256;
  std::string m_error;
  bool m_errorIsLocal = false;
  bool m_open = false;
  static inline const CHexSummary kNoSummary{};
  std::shared_ptr<const CHexRecords> m_records;
  struct CImage;
  std::shared_ptr<CImage> m_image;
  std::uint32_t m_imageStart = 0;
  std::uint32_t m_imageLength = 0;
  std::uint16_t m_imageCrc = 0;

  bool Check(std::string_view fileBytes, const std::string& label, const ConsumedFunction& consumed = {});
  bool RefusedAsUtf16(std::string_view start, const std::string& label);
  void Adopt(CHexRecords records, const std::string& label);
  void TakeRange();
};

}  // namespace flashgate
