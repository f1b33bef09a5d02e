// SPDX-License-Identifier: Apache-2.0
#include "image/hex_record_cursor.h"

#include <cstring>

#include "image/hex_image_file.h"
#include "image/unit_overlay.h"

namespace flashgate {
namespace {

const CHexSummary kNoSummary{};

}  // namespace

CHexRecordCursor::CHexRecordCursor(const CHexImageFile& file)
    : m_records(file.Records()), m_position(m_records ? m_records->Count() : 0) {}

// The delegated constructor reads the overlay's file before the move empties the parameter. Both
// counters then stand at their ends, so nothing is handed out until Rewind.
CHexRecordCursor::CHexRecordCursor(std::shared_ptr<const CUnitOverlay> overlay)
    : CHexRecordCursor(overlay->File()) {
  m_overlay = std::move(overlay);
  m_added = m_overlay->Added().size();
}

const CHexSummary& CHexRecordCursor::Summary() const {
  if (m_overlay) return m_overlay->Summary();
  return m_records ? m_records->summary : kNoSummary;
}

// Needs an overlay. While the made records come out, m_position stays at AddedBefore: with 5 there
// and two made records, m_added goes 0, 1, 2, and only then is file record 5 next.
bool CHexRecordCursor::InAddedRecords() const {
  return m_position == m_overlay->AddedBefore() && m_added < m_overlay->Added().size();
}

std::span<const std::uint8_t> CHexRecordCursor::PeekPatched() const {
  if (!m_records) return {};
  if (InAddedRecords()) return m_overlay->Added()[m_added];
  if (m_position >= m_records->Count()) return {};
  if (const auto* replaced = m_overlay->Replacement(m_position)) return *replaced;
  // The entry after a record's own offset marks its end, so offsets holds one more entry than
  // there are records.
  const std::uint32_t begin = m_records->offsets[m_position];
  return {m_records->bytes.data() + begin, m_records->offsets[m_position + 1] - begin};
}

void CHexRecordCursor::SkipRecord() {
  const auto record = PeekRecord();
  if (record.empty()) return;
  if (record[3] == HEX_DATA) {
    m_dataBytesRead += record[0];
  } else {
    m_addressing.Apply(record.data());
    const bool setsBase = record[3] == HEX_EXTENDED_SEGMENT || record[3] == HEX_EXTENDED_LINEAR;
    // A view, not a copy: the bytes belong to the records or the overlay, which this cursor keeps
    // alive.
    m_baseRecord = setsBase ? record : std::span<const std::uint8_t>{};
  }
  // Asked before either counter moves, so it still describes the record just peeked.
  if (m_overlay && InAddedRecords()) {
    ++m_added;
  } else {
    ++m_position;
  }
  ++m_linesRead;
}

std::span<const std::uint8_t> CHexRecordCursor::BaseRecord() const {
  // The last byte is the checksum: 0x02 + 0x04 = 0x06, and 0x100 - 0x06 = 0xFA.
  static constexpr std::uint8_t kZeroLinearBase[] = {0x02, 0x00, 0x00, HEX_EXTENDED_LINEAR, 0x00, 0x00, 0xFA};
  if (m_baseRecord.empty()) return kZeroLinearBase;
  return m_baseRecord;
}

std::uint16_t CHexRecordCursor::ReadRecord(std::uint8_t* destination, std::size_t capacity) {
  const auto record = PeekRecord();
  if (record.empty() || record.size() > capacity) return 0;
  std::memcpy(destination, record.data(), record.size());
  SkipRecord();
  return static_cast<std::uint16_t>(record.size());
}

bool CHexRecordCursor::Rewind() {
  if (!m_records) return false;
  m_position = 0;
  m_linesRead = 0;
  m_dataBytesRead = 0;
  m_addressing = CHexAddressing{};
  m_baseRecord = {};
  m_added = 0;
  return true;
}

}  // namespace flashgate
