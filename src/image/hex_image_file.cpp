// SPDX-License-Identifier: Apache-2.0
#include "image/hex_image_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "image/file_text.h"
#include "image/hex_addressing.h"
#include "image/hex_pairs.h"
#include "image/large_block.h"
#include "image/text_encoding.h"
#include "checksum/crc16.h"
#include "checksum/sha256.h"

namespace flashgate {
namespace {

// Reads on to the end of the file, for what read does with each piece.
bool ReadToTheEnd(const ReadFunction& read, std::string& error) {
  std::vector<char> piece(kPieceBytes);
  for (std::size_t got = 1; got > 0;) {
    if (!read(piece.data(), piece.size(), got, error)) return false;
  }
  return true;
}

}  // namespace

std::size_t DecodeHexPairs(const char* text, std::uint8_t* destination) {
  std::size_t count = 0;
  // A pair at a time, as the terminator may fall anywhere; a pair that is not hex stores 0.
  for (; text[0] != '\0' && text[1] != '\0'; text += 2) DecodeHexDigitPairs(text, 1, destination + count++);
  return count;
}

CHexImageFile::CHexImageFile() = default;
CHexImageFile::~CHexImageFile() = default;
CHexImageFile::CHexImageFile(CHexImageFile&&) noexcept = default;
CHexImageFile& CHexImageFile::operator=(CHexImageFile&&) noexcept = default;

CHexImageFile::CHexImageFile(const CHexImageFile& other) = default;

bool CHexImageFile::Load(const std::string& path, bool digest) {
  CFileText file;
  m_errorIsLocal = false;
  if (!file.Open(path, m_error)) {
    m_errorIsLocal = file.LocalFailure();
    return false;
  }
  return Load(file, path, digest);
}

bool CHexImageFile::Load(CFileText& text, const std::string& path, bool digest) {
  m_errorIsLocal = false;
  // Hashed first: the check gives the text's memory back as it passes it, so the records and
  // then the image take its place rather than adding to it.
  std::string sha256 = digest ? Sha256Hex(text.Text()) : std::string();
  if (!Check(text.Text(), path, [&text](const char* upTo) { text.ReleaseBefore(upTo); })) return false;
  m_sha256 = std::move(sha256);
  m_sourceSha256.clear();
  text.Release();
  TakeRange();
  return true;
}

bool CHexImageFile::LoadFromMemory(std::string_view fileBytes, const std::string& label, bool digest) {
  if (!Check(fileBytes, label)) return false;
  m_sha256 = digest ? Sha256Hex(fileBytes) : std::string();
  m_sourceSha256.clear();
  TakeRange();
  return true;
}

bool CHexImageFile::LoadPieces(std::string_view start, std::size_t textBytes, const ReadFunction& read,
                               const std::string& path, bool digest) {
  m_errorIsLocal = false;
  if (RefusedAsUtf16(start, path)) return false;
  // The digest is of the file's bytes as they are read, byte-order mark and all.
  std::optional<CSha256Hex> hash;
  if (digest) hash.emplace().Update(start);
  CHexRecords records;
  std::string error;
  bool readFailed = false;
  const ReadFunction readNoting = [&](char* into, std::size_t capacity, std::size_t& got, std::string& why) {
    readFailed = !read(into, capacity, got, why);
    if (!readFailed && hash) hash->Update({into, got});
    return !readFailed;
  };
  if (!CheckHexPieces(WithoutUtf8Bom(start), textBytes, readNoting, records, error)) {
    // The reader's own words name the file already.
    m_error = readFailed ? error : fmt::format("{}: {}", path, error);
    return false;
  }
  // The check stops at a Ctrl-Z; the digest takes what follows too, as it names the whole file.
  if (hash && !ReadToTheEnd(readNoting, error)) {
    m_error = error;
    return false;
  }
  Adopt(std::move(records), path);
  m_sha256 = hash ? hash->Finish() : std::string();
  m_sourceSha256.clear();
  TakeRange();
  return true;
}

bool CHexImageFile::RefusedAsUtf16(std::string_view start, const std::string& label) {
  if (!LooksLikeUtf16(start)) return false;
  m_error = fmt::format("{}: {}", label, kUtf16Refusal);
  return true;
}

bool CHexImageFile::Check(std::string_view fileBytes, const std::string& label, const ConsumedFunction& consumed) {
  if (RefusedAsUtf16(fileBytes, label)) return false;
  CHexRecords records;
  std::string error;
  // An editor's byte-order mark is no part of the records; the digest keeps the file's bytes.
  if (!CheckHexText(WithoutUtf8Bom(fileBytes), records, error, consumed)) {
    m_error = fmt::format("{}: {}", label, error);
    return false;
  }
  Adopt(std::move(records), label);
  return true;
}

void CHexImageFile::Adopt(CHexRecords records, const std::string& label) {
  m_error.clear();
  m_path = label;
  m_records = std::make_shared<const CHexRecords>(std::move(records));
  m_open = true;
}

void CHexImageFile::BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) const {
  start = m_imageStart;
  length = m_imageLength;
  crc = m_imageCrc;
}

namespace {

// Written end to end right after it is taken, so nothing zero-fills it first.
std::shared_ptr<std::uint8_t[]> AllocateImage(std::size_t bytes) {
  if (bytes < kLargeBlockBytes) return std::make_shared_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(bytes, 1));
  return {static_cast<std::uint8_t*>(AllocateLargeBlock(bytes)), [bytes](std::uint8_t* block) { FreeLargeBlock(block, bytes); }};
}

// Every data record's bytes inside the window, in file order: device address, count, bytes.
template <typename Visit>
void ForEachWindowSlice(const CHexRecords& records, Visit&& visit) {
  CHexAddressing addressing;
  for (std::size_t i = 0; i < records.Count(); ++i) {
    const std::uint8_t* record = records.bytes.data() + records.offsets[i];
    if (!addressing.Apply(record)) continue;
    // Boot flash and anything else outside the window is sent but not verified.
    const CWindowSlice slice = ClipToWindow(addressing.DataAddress(record[1], record[2]), record[0]);
    if (!slice.inside) continue;
    visit(kFlashBase + slice.flashOffset, slice.count, record + 4 + slice.recordOffset);
  }
}

}  // namespace

// The image, built when first asked for from the records it was loaded with; every copy of the
// file shares it.
struct CHexImageFile::CImage {
  std::shared_ptr<const CHexRecords> records;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::once_flag built;
  std::shared_ptr<std::uint8_t[]> bytes;

  // Only the gaps are filled with 0xFF, as the walk reaches them: every byte below filledTo is
  // final. A record that goes back lands in a gap filled already (records never overlap).
  void Build() {
    bytes = AllocateImage(length);
    if (length == 0) return;
    std::uint32_t filledTo = 0;
    ForEachWindowSlice(*records, [&](std::uint32_t address, std::uint32_t count, const std::uint8_t* data) {
      const std::uint32_t offset = address - start;
      if (offset > filledTo) std::memset(bytes.get() + filledTo, 0xFF, offset - filledTo);
      std::memcpy(bytes.get() + offset, data, count);
      filledTo = std::max(filledTo, offset + count);
    });
    std::memset(bytes.get() + filledTo, 0xFF, length - filledTo);
  }
};

std::span<const std::uint8_t> CHexImageFile::RangeBytes() const {
  if (!m_image) return {};
  std::call_once(m_image->built, [this] { m_image->Build(); });
  return {m_image->bytes.get(), m_image->length};
}

// The check took the range and its CRC where the records ran upward in the window; else the
// range is found by a walk over the decoded records and the CRC taken over the image.
void CHexImageFile::TakeRange() {
  // A fresh image each load: a copy of this file made earlier keeps the one it shares.
  m_image = std::make_shared<CImage>();
  m_image->records = m_records;
  if (m_records->window) {
    m_imageStart = m_image->start = m_records->window->start;
    m_imageLength = m_image->length = m_records->window->length;
    m_imageCrc = m_records->window->crc;
    return;
  }
  std::uint32_t highestEnd = 0;
  std::uint32_t lowestStart = 0xFFFFFFFF;
  ForEachWindowSlice(*m_records, [&](std::uint32_t address, std::uint32_t count, const std::uint8_t*) {
    highestEnd = std::max(highestEnd, address + count);
    lowestStart = std::min(lowestStart, address);
  });
  if (lowestStart == 0xFFFFFFFF) {
    m_imageStart = m_image->start = kFlashBase;
    m_imageLength = 0;
    m_imageCrc = 0;
    return;
  }
  lowestStart -= lowestStart % 4;
  // The device is asked for exactly this range: the remainder is added, not rounded up.
  highestEnd = std::min(highestEnd + highestEnd % 4, kFlashEnd);
  m_imageStart = m_image->start = lowestStart;
  m_imageLength = m_image->length = highestEnd - lowestStart;
  const std::span<const std::uint8_t> image = RangeBytes();
  m_imageCrc = Crc16(image.data(), m_imageLength);
}

}  // namespace flashgate
