// SPDX-License-Identifier: Apache-2.0
#include "image/hex_image_file.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "image/file_text.h"
#include "image/hex_addressing.h"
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

CHexImageFile::CHexImageFile(const CHexImageFile& other) = default;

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
