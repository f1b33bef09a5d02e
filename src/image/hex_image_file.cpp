// SPDX-License-Identifier: Apache-2.0
#include "image/hex_image_file.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "image/file_text.h"
#include "image/hex_addressing.h"
#include "image/large_block.h"
#include "image/text_encoding.h"
#include "checksum/crc16.h"
#include "checksum/sha256.h"

namespace flashgate {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t DecodeHexPairs(const char* text, std::uint8_t* destination) {
  std::size_t count = 0;
  for (; text[0] != '\0' && text[1] != '\0'; text += 2) {
    const int high = HexDigit(text[0]);
    const int low = HexDigit(text[1]);
    destination[count++] = high < 0 || low < 0 ? 0 : static_cast<std::uint8_t>(high << 4 | low);
  }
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
  BuildImageNow();
  return true;
}

bool CHexImageFile::LoadFromMemory(std::string_view fileBytes, const std::string& label, bool digest) {
  if (!Check(fileBytes, label)) return false;
  m_sha256 = digest ? Sha256Hex(fileBytes) : std::string();
  m_sourceSha256.clear();
  BuildImageNow();
  return true;
}

bool CHexImageFile::LoadPieces(std::string_view start, std::size_t textBytes, const ReadFunction& read,
                               const std::string& path) {
  m_errorIsLocal = false;
  if (RefusedAsUtf16(start, path)) return false;
  CHexRecords records;
  std::string error;
  bool readFailed = false;
  const ReadFunction readNoting = [&](char* into, std::size_t capacity, std::size_t& got, std::string& why) {
    readFailed = !read(into, capacity, got, why);
    return !readFailed;
  };
  if (!CheckHexPieces(WithoutUtf8Bom(start), textBytes, readNoting, records, error)) {
    // The reader's own words name the file already.
    m_error = readFailed ? error : fmt::format("{}: {}", path, error);
    return false;
  }
  Adopt(std::move(records), path);
  m_sha256.clear();
  m_sourceSha256.clear();
  BuildImageNow();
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

}  // namespace

// Every data record's bytes inside the window, in file order: device address, count, bytes.
template <typename Visit>
void CHexImageFile::ForEachWindowSlice(Visit&& visit) const {
  CHexAddressing addressing;
  for (std::size_t i = 0; i < m_records->Count(); ++i) {
    const std::uint8_t* record = m_records->bytes.data() + m_records->offsets[i];
    if (!addressing.Apply(record)) continue;
    // Boot flash and anything else outside the window is sent but not verified.
    const CWindowSlice slice = ClipToWindow(addressing.DataAddress(record[1], record[2]), record[0]);
    if (!slice.inside) continue;
    visit(kFlashBase + slice.flashOffset, slice.count, record + 4 + slice.recordOffset);
  }
}

// Two walks over the decoded records, which are in memory: the first finds the range, the second
// places the bytes, so only the range is ever allocated and filled.
void CHexImageFile::BuildImageNow() {
  std::uint32_t highestEnd = 0;
  std::uint32_t lowestStart = 0xFFFFFFFF;
  ForEachWindowSlice([&](std::uint32_t address, std::uint32_t count, const std::uint8_t*) {
    highestEnd = std::max(highestEnd, address + count);
    lowestStart = std::min(lowestStart, address);
  });
  if (lowestStart == 0xFFFFFFFF) {
    m_imageStart = kFlashBase;
    m_imageLength = 0;
    m_imageCrc = 0;
    m_image = AllocateImage(0);
    return;
  }
  lowestStart -= lowestStart % 4;
  // The device is asked for exactly this range: the remainder is added, not rounded up.
  highestEnd = std::min(highestEnd + highestEnd % 4, kFlashEnd);
  // A fresh buffer each load: a copy of this file made earlier keeps the image it shares.
  std::shared_ptr<std::uint8_t[]> image = AllocateImage(highestEnd - lowestStart);
  // Only the gaps are filled with 0xFF, as the walk reaches them: every byte below filledTo is
  // final. A record that goes back lands in a gap filled already (records never overlap).
  std::uint32_t filledTo = 0;
  ForEachWindowSlice([&](std::uint32_t address, std::uint32_t count, const std::uint8_t* bytes) {
    const std::uint32_t offset = address - lowestStart;
    if (offset > filledTo) std::memset(image.get() + filledTo, 0xFF, offset - filledTo);
    std::memcpy(image.get() + offset, bytes, count);
    filledTo = std::max(filledTo, offset + count);
  });
  std::memset(image.get() + filledTo, 0xFF, highestEnd - lowestStart - filledTo);
  m_imageStart = lowestStart;
  m_imageLength = highestEnd - lowestStart;
  m_imageCrc = Crc16(image.get(), m_imageLength);
  m_image = std::move(image);
}

}  // namespace flashgate
