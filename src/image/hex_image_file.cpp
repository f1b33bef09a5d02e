#include "image/hex_image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "protocol/wire_protocol.h"

namespace flashgate {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = fmt::format("cannot open {}: {}", path, std::strerror(errno));
    return false;
  }
  // One read of the whole file where its size is known; chunks for pipes and the like.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    std::rewind(file);
    if (size > 0) contents.resize(static_cast<std::size_t>(size));
    contents.resize(std::fread(contents.data(), 1, contents.size(), file));
  }
  char chunk[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) contents.append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) error = fmt::format("cannot read {}", path);
  return !failed;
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

bool CHexImageFile::Load(const std::string& path) {
  std::string contents;
  if (!ReadWholeFile(path, contents, m_error)) return false;
  return LoadFromMemory(contents, path);
}

bool CHexImageFile::LoadFromMemory(std::string_view fileBytes, const std::string& label) {
  CHexRecords records;
  std::string error;
  if (!CheckHexText(fileBytes, records, error)) {
    m_error = fmt::format("{}: {}", label, error);
    return false;
  }
  m_error.clear();
  m_path = label;
  m_records = std::move(records);
  m_open = true;
  m_totalLines = static_cast<std::int32_t>(m_records.Count());
  // As after counting the lines of a stream: positioned at the end until the first Rewind.
  m_position = m_records.Count();
  m_linesRead = 0;
  m_dataBytesRead = 0;
  return true;
}

std::span<const std::uint8_t> CHexImageFile::PeekRecord() const {
  if (m_position >= m_records.Count()) return {};
  const std::uint32_t begin = m_records.offsets[m_position];
  return {m_records.bytes.data() + begin, m_records.offsets[m_position + 1] - begin};
}

void CHexImageFile::SkipRecord() {
  const auto record = PeekRecord();
  if (record.empty()) return;
  ++m_position;
  ++m_linesRead;
  if (record[3] == HEX_DATA) m_dataBytesRead += record[0];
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
  return true;
}

void CHexImageFile::BuildImage(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) {
  if (!m_image) m_image = std::make_unique_for_overwrite<std::uint8_t[]>(kFlashSize);
  std::memset(m_image.get(), 0xFF, kFlashSize);
  std::uint32_t highestEnd = 0;
  std::uint32_t lowestStart = 0xFFFFFFFF;
  CHexAddressing addressing;
  for (std::size_t i = 0; i < m_records.Count(); ++i) {
    const std::uint8_t* record = m_records.bytes.data() + m_records.offsets[i];
    if (!addressing.Apply(record)) continue;
    // Boot flash and anything else outside the window is sent but not verified.
    const CWindowSlice slice = ClipToWindow(addressing.DataAddress(record[1], record[2]), record[0]);
    if (!slice.inside) continue;
    const std::uint32_t address = kFlashBase + slice.flashOffset;
    highestEnd = std::max(highestEnd, address + slice.count);
    lowestStart = std::min(lowestStart, address);
    std::memcpy(m_image.get() + slice.flashOffset, record + 4 + slice.recordOffset, slice.count);
  }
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
