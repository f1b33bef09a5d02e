// SPDX-License-Identifier: Apache-2.0
#include "image/hex_image_file.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "image/file_text.h"
#include "image/large_block.h"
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

CHexImageFile::CHexImageFile(const CHexImageFile& other)
    : m_path(other.m_path),
      m_sha256(other.m_sha256),
      m_open(other.m_open),
      m_records(other.m_records),
      m_position(other.m_records ? other.m_records->Count() : 0),
      m_totalLines(other.m_totalLines),
      m_image(other.m_image),
      m_imageStart(other.m_imageStart),
      m_imageLength(other.m_imageLength),
      m_imageCrc(other.m_imageCrc) {}

bool CHexImageFile::Load(const std::string& path, bool digest) {
  {
    CFileText file;
    m_errorIsLocal = false;
    if (!file.Open(path, m_error)) {
      m_errorIsLocal = file.LocalFailure();
      return false;
    }
    if (!Check(file.Text(), path)) return false;
    m_sha256 = digest ? Sha256Hex(file.Text()) : std::string();
  }
  // With the text released, the image takes its place: it is built once, here.
  BuildImageNow();
  return true;
}

bool CHexImageFile::LoadFromMemory(std::string_view fileBytes, const std::string& label) {
  if (!Check(fileBytes, label)) return false;
  m_sha256.clear();
  BuildImageNow();
  return true;
}

bool CHexImageFile::Check(std::string_view fileBytes, const std::string& label) {
  CHexRecords records;
  std::string error;
  if (!CheckHexText(fileBytes, records, error)) {
    m_error = fmt::format("{}: {}", label, error);
    return false;
  }
  m_error.clear();
  m_path = label;
  m_records = std::make_shared<const CHexRecords>(std::move(records));
  m_open = true;
  m_totalLines = static_cast<std::int32_t>(m_records->Count());
  // As after counting the lines of a stream: positioned at the end until the first Rewind.
  m_position = m_records->Count();
  m_linesRead = 0;
  m_dataBytesRead = 0;
  return true;
}

std::span<const std::uint8_t> CHexImageFile::PeekRecord() const {
  if (m_position >= m_records->Count()) return {};
  const std::uint32_t begin = m_records->offsets[m_position];
  return {m_records->bytes.data() + begin, m_records->offsets[m_position + 1] - begin};
}

void CHexImageFile::SkipRecord() {
  const auto record = PeekRecord();
  if (record.empty()) return;
  if (record[3] == HEX_DATA) {
    m_dataBytesRead += record[0];
  } else {
    m_addressing.Apply(record.data());
    const bool setsBase = record[3] == HEX_EXTENDED_SEGMENT || record[3] == HEX_EXTENDED_LINEAR;
    m_baseRecord = setsBase ? m_position : kNoBaseRecord;
  }
  ++m_position;
  ++m_linesRead;
}

std::span<const std::uint8_t> CHexImageFile::BaseRecord() const {
  static constexpr std::uint8_t kZeroLinearBase[] = {0x02, 0x00, 0x00, HEX_EXTENDED_LINEAR, 0x00, 0x00, 0xFA};
  if (m_baseRecord == kNoBaseRecord) return kZeroLinearBase;
  const std::uint32_t begin = m_records->offsets[m_baseRecord];
  return {m_records->bytes.data() + begin, m_records->offsets[m_baseRecord + 1] - begin};
}

std::uint16_t CHexImageFile::ReadRecord(std::uint8_t* destination, std::size_t capacity) {
  const auto record = PeekRecord();
  if (record.empty() || record.size() > capacity) return 0;
  std::memcpy(destination, record.data(), record.size());
  SkipRecord();
  return static_cast<std::uint16_t>(record.size());
}

bool CHexImageFile::Rewind() {
  if (!m_open) return false;
  m_position = 0;
  m_linesRead = 0;
  m_dataBytesRead = 0;
  m_addressing = CHexAddressing{};
  m_baseRecord = kNoBaseRecord;
  return true;
}

void CHexImageFile::BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) const {
  start = m_imageStart;
  length = m_imageLength;
  crc = m_imageCrc;
}

void CHexImageFile::BuildImageNow() {
  std::uint32_t& start = m_imageStart;
  std::uint32_t& length = m_imageLength;
  std::uint16_t& crc = m_imageCrc;
  // A fresh buffer each load: a copy of this file made earlier keeps the image it shares.
  std::shared_ptr<std::uint8_t[]> image(static_cast<std::uint8_t*>(AllocateLargeBlock(kFlashSize)),
                                        [](std::uint8_t* block) { FreeLargeBlock(block, kFlashSize); });
  std::memset(image.get(), 0xFF, kFlashSize);
  std::uint32_t highestEnd = 0;
  std::uint32_t lowestStart = 0xFFFFFFFF;
  CHexAddressing addressing;
  for (std::size_t i = 0; i < m_records->Count(); ++i) {
    const std::uint8_t* record = m_records->bytes.data() + m_records->offsets[i];
    if (!addressing.Apply(record)) continue;
    // Boot flash and anything else outside the window is sent but not verified.
    const CWindowSlice slice = ClipToWindow(addressing.DataAddress(record[1], record[2]), record[0]);
    if (!slice.inside) continue;
    const std::uint32_t address = kFlashBase + slice.flashOffset;
    highestEnd = std::max(highestEnd, address + slice.count);
    lowestStart = std::min(lowestStart, address);
    std::memcpy(image.get() + slice.flashOffset, record + 4 + slice.recordOffset, slice.count);
  }
  m_image = std::move(image);
  if (lowestStart == 0xFFFFFFFF) {
    start = kFlashBase;
    length = 0;
    crc = 0;
    return;
  }
  lowestStart -= lowestStart % 4;
  // The device is asked for exactly this range: the remainder is added, not rounded up.
  highestEnd = std::min(highestEnd + highestEnd % 4, kFlashEnd);
  start = lowestStart;
  length = highestEnd - lowestStart;
  crc = Crc16(m_image.get() + (start - kFlashBase), length);
}

}  // namespace flashgate
