// SPDX-License-Identifier: Apache-2.0
// A read position in a loaded firmware file's records: the next record, the address bases in
// force there, and how far it has come. The file itself is loaded once and never changes; each
// device's engine packs its program frames from a cursor of its own, so many devices read one
// file side by side without a copy of it each. A cursor over a unit's overlay hands out the
// file's records with the overlay's in their place, and its made records before the file's end.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/hex_addressing.h"
#include "image/hex_file_check.h"

namespace flashgate {

class CHexImageFile;
class CUnitOverlay;

class CHexRecordCursor {
 public:
  CHexRecordCursor() = default;
  // At the end of file's records, as after counting the lines of a stream, until Rewind.
  explicit CHexRecordCursor(const CHexImageFile& file);
  // The same over the overlay's file, with the overlay applied.
  explicit CHexRecordCursor(std::shared_ptr<const CUnitOverlay> overlay);

  bool HasRecords() const { return m_records != nullptr; }
  // Back to the first record; false where there are no records to read.
  bool Rewind();
  // The next record, whole; empty at the end. SkipRecord moves past it. Inline: the worker
  // looks at every record of every frame between one answer and the next request.
  std::span<const std::uint8_t> PeekRecord() const {
    if (m_overlay) return PeekPatched();
    if (!m_records || m_position >= m_records->Count()) return {};
    const std::uint32_t begin = m_records->offsets[m_position];
    return {m_records->bytes.data() + begin, m_records->offsets[m_position + 1] - begin};
  }
  void SkipRecord();
  // Copies the next record into destination; 0 at the end or when it does not fit (then it is
  // left unread).
  std::uint16_t ReadRecord(std::uint8_t* destination, std::size_t capacity);
  // The address bases in force at the read position, and the record that set them: the last
  // extended address record handed out, or, where none is in force, an extended linear address
  // record of 0, which sets the same bases.
  const CHexAddressing& Addressing() const { return m_addressing; }
  std::span<const std::uint8_t> BaseRecord() const;

  std::int32_t LinesRead() const { return m_linesRead; }  // records handed out since Rewind
  std::uint64_t DataBytesRead() const { return m_dataBytesRead; }
  const CHexSummary& Summary() const;

 private:
  std::span<const std::uint8_t> PeekPatched() const;
  bool InAddedRecords() const;

  std::shared_ptr<const CHexRecords> m_records;
  std::shared_ptr<const CUnitOverlay> m_overlay;
  std::size_t m_position = 0;
  std::size_t m_added = 0;  // the overlay's made records handed out
  std::int32_t m_linesRead = 0;
  std::uint64_t m_dataBytesRead = 0;
  CHexAddressing m_addressing;
  std::span<const std::uint8_t> m_baseRecord;  // empty where none is in force
};

}  // namespace flashgate
