// SPDX-License-Identifier: Apache-2.0
#include "image/hex_record_cursor.h"

#include <cstring>

#include "image/hex_image_file.h"

namespace flashgate {
namespace {

// Walks the shared, unchanging records of a loaded file; reading goes through SkipRecord, which
// moves the position and keeps counts and address bases in step with it.
const CHexSummary kNoSummary{};

}  // namespace

CHexRecordCursor::CHexRecordCursor(const CHexImageFile& file)
    : m_records(file.Records()), m_position(m_records ? m_records->Count() : 0) {}

const CHexSummary& CHexRecordCursor::Summary() const { return m_records ? m_records->summary : kNoSummary; }

void CHexRecordCursor::SkipRecord() {
  const auto record = PeekRecord();
  if (record.empty()) return;
  if (record[3] == HEX_DATA) {
    m_dataBytesRead += record[0];
  } else {
    m_addressing.Apply(record.data());
    const bool setsBase = record[3] == HEX_EXTENDED_SEGMENT || record[3] == HEX_EXTENDED_LINEAR;
    // A record that is neither data nor an extended address clears the base record.
    m_baseRecord = setsBase ? m_position : kNoBaseRecord;
  }
  ++m_position;
  ++m_linesRead;
}

std::span<const std::uint8_t> CHexRecordCursor::BaseRecord() const {
  // The checksum 0xFA brings the byte sum 02 + 04 + FA to 0x100, zero in its low byte.
  static constexpr std::uint8_t kZeroLinearBase[] = {0x02, 0x00, 0x00, HEX_EXTENDED_LINEAR, 0x00, 0x00, 0xFA};
  if (m_baseRecord == kNoBaseRecord) return kZeroLinearBase;
  const std::uint32_t begin = m_records->offsets[m_baseRecord];
  // The next offset marks this record's end, so offsets needs one entry beyond the last record.
  return {m_records->bytes.data() + begin, m_records->offsets[m_baseRecord + 1] - begin};
}

std::uint16_t CHexRecordCursor::ReadRecord(std::uint8_t* destination, std::size_t capacity) {
  const auto record = PeekRecord();
  if (record.empty() || record.size() > capacity) return 0;
  std::memcpy(destination, record.data(), record.size());
  SkipRecord();
  // The span was taken before the skip, so it still describes the copied record.
  return static_cast<std::uint16_t>(record.size());
}

bool CHexRecordCursor::Rewind() {
  if (!m_records) return false;
  m_position = 0;
  m_linesRead = 0;
  m_dataBytesRead = 0;
  m_addressing = CHexAddressing{};
  m_baseRecord = kNoBaseRecord;
  return true;
}

}  // namespace flashgate
