// SPDX-License-Identifier: Apache-2.0
// The firmware file: loaded and checked once, then handed out record by record as decoded bytes
// (program requests carry them to the device unchanged), and turned into the 5 MiB flash image
// whose start, length and CRC the device is asked to verify. The file is read into memory at
// load, so later changes to it on disk cannot change a run that is under way; its image and CRC
// are built then too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "image/hex_addressing.h"
#include "image/hex_file_check.h"
#include "image/verify_range.h"

namespace flashgate {

// Decodes hex pairs from text until a pair that holds the terminating NUL; returns the count.
// A pair that is not hexadecimal stores 0 and still counts as one byte.
std::size_t DecodeHexPairs(const char* text, std::uint8_t* destination);

class CHexImageFile {
 public:
  CHexImageFile();
  ~CHexImageFile();
  CHexImageFile(CHexImageFile&&) noexcept;
  CHexImageFile& operator=(CHexImageFile&&) noexcept;
  // Shares the loaded records and image, read-only, with a read position of its own: several
  // engines program one file without a copy of it each.
  CHexImageFile(const CHexImageFile& other);

  // Reads and checks the file. On failure returns false with LastError() set, and everything an
  // earlier successful load set up is kept. With digest, the SHA-256 of the very bytes read is
  // kept too (Sha256()), so a file changed on disk later cannot be named for what was flashed.
  bool Load(const std::string& path, bool digest = false);
  // 64 hex digits; empty unless the last load was asked for it.
  const std::string& Sha256() const { return m_sha256; }
  bool LoadFromMemory(std::string_view fileBytes, const std::string& label);
  const std::string& LastError() const { return m_error; }
  // The last load failed for a reason of this machine (no descriptors, no memory), not the file.
  bool LastErrorIsLocal() const { return m_errorIsLocal; }
  bool IsOpen() const { return m_open; }
  const std::string& Path() const { return m_path; }

  // The next record, whole; empty at the end. SkipRecord moves past it.
  std::span<const std::uint8_t> PeekRecord() const;
  void SkipRecord();
  // The address bases in force at the read position, and the record that set them: the last
  // extended address record handed out, or, where none is in force, an extended linear address
  // record of 0, which sets the same bases.
  const CHexAddressing& Addressing() const { return m_addressing; }
  std::span<const std::uint8_t> BaseRecord() const;
  // Copies the next record into destination; 0 at the end or when it does not fit (then it is
  // left unread).
  std::uint16_t ReadRecord(std::uint8_t* destination, std::size_t capacity);
  bool Rewind();

  // Flash image over 0x9D000000..+5 MiB: 0xFF, then every in-window data byte. The range runs
  // from the lowest data address down to a multiple of 4 to the highest end plus its remainder
  // mod 4 (clamped to the window). Built once, when the file is loaded.
  CVerifyRange Range() const { return {m_imageStart, m_imageLength, m_imageCrc}; }
  void BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) const;
  const std::uint8_t* Image() const { return m_image.get(); }

  std::int32_t TotalLines() const { return m_totalLines; }  // records in the file
  std::int32_t LinesRead() const { return m_linesRead; }    // records handed out since Rewind
  std::uint64_t DataBytesRead() const { return m_dataBytesRead; }
  const CHexSummary& Summary() const { return m_records ? m_records->summary : kNoSummary; }

 private:
  std::string m_path;
  std::string m_sha256;
  std::string m_error;
  bool m_errorIsLocal = false;
  bool m_open = false;
  static inline const CHexSummary kNoSummary{};
  std::shared_ptr<const CHexRecords> m_records;
  std::size_t m_position = 0;
  std::int32_t m_totalLines = 0;
  std::int32_t m_linesRead = 0;
  std::uint64_t m_dataBytesRead = 0;
  CHexAddressing m_addressing;
  std::size_t m_baseRecord = kNoBaseRecord;
  static constexpr std::size_t kNoBaseRecord = static_cast<std::size_t>(-1);
  std::shared_ptr<const std::uint8_t[]> m_image;
  std::uint32_t m_imageStart = 0;
  std::uint32_t m_imageLength = 0;
  std::uint16_t m_imageCrc = 0;

  bool Check(std::string_view fileBytes, const std::string& label);
  void BuildImageNow();
};

}  // namespace flashgate
