// SPDX-License-Identifier: Apache-2.0
#include "protocol/program_frames.h"

#include <cstring>

#include "protocol/wire_protocol.h"

namespace flashgate {
namespace {

std::size_t StuffedSize(std::span<const std::uint8_t> bytes) {
  return bytes.size() + StuffingCount(bytes.data(), bytes.size());
}

class CFrameBuilder {
 public:
  explicit CFrameBuilder(std::span<std::uint8_t> data) : m_data(data) { m_data[0] = CMD_PROGRAM; }

  // A record that does not fit is left for the next frame; nothing is written past a buffer.
  bool Append(std::span<const std::uint8_t> record) {
    if (m_records == kMaxRecordsPerFrame || m_length + record.size() > kProgramBufferSize) return false;
    // The stuffing is counted only once the frame could outgrow its buffer were every byte
    // stuffed: eleven records of 16 data bytes never can, so a usual frame counts nothing.
    if (WorstFrameSize() + 2 * record.size() > kProgramBufferSize) {
      CopyRun();
      m_frameSize += StuffedSize(m_data.subspan(m_counted, m_length - m_counted));
      m_counted = m_length;
      if (m_frameSize + StuffedSize(record) > kProgramBufferSize) return false;
    }
    // A file's records lie back to back, so a frame's usually go in with one copy.
    if (record.data() != m_runFrom + m_runLength) {
      CopyRun();
      m_runFrom = record.data();
      m_runAt = m_length;
    }
    m_runLength += record.size();
    m_length += record.size();
    ++m_records;
    return true;
  }
  // The frame's length, once every record is in the buffer.
  std::size_t Finish() {
    CopyRun();
    return m_length;
  }
  int Records() const { return m_records; }

 private:
  std::size_t WorstFrameSize() const { return m_frameSize + 2 * (m_length - m_counted); }
  void CopyRun() {
    if (m_runLength > 0) std::memcpy(m_data.data() + m_runAt, m_runFrom, m_runLength);
    m_runFrom = nullptr;
    m_runLength = 0;
  }

  std::span<std::uint8_t> m_data;
  std::size_t m_length = 1;
  std::size_t m_counted = 1;  // the bytes below it are in m_frameSize, stuffed as they will go
  // SOH, EOT and a fully stuffed CRC around the code byte, which is never stuffed.
  std::size_t m_frameSize = 1 + 2 + 4;
  int m_records = 0;
  // Records appended but not yet copied: m_runLength bytes from m_runFrom, to go at m_runAt.
  const std::uint8_t* m_runFrom = nullptr;
  std::size_t m_runLength = 0;
  std::size_t m_runAt = 1;
};

bool LeavesWindow(const CHexRecordCursor& records, std::span<const std::uint8_t> record) {
  const std::uint32_t address = records.Addressing().DataAddress(record[1], record[2]);
  return ClipToWindow(address, record[0]).count < record[0];
}

}  // namespace

CProgramFrame FillProgramFrame(CHexRecordCursor& records, std::span<std::uint8_t> data, EBaseRecords bases) {
  CFrameBuilder frame(data);
  CProgramFrame result;
  bool holdsData = false;
  // A file whose every byte is in the window has no record that leaves it.
  const bool mayLeaveWindow = records.Summary().UnverifiableBytes() > 0;
  while (true) {
    const auto record = records.PeekRecord();
    if (record.empty()) break;
    const bool isData = record[3] == HEX_DATA;
    // After data in the same frame, a re-sent copy would write that data at the new bases.
    if (!isData && holdsData) break;
    const bool carryBase = isData && frame.Records() == 0 && bases == EBaseRecords::CarriedByEveryFrame;
    if (carryBase && !frame.Append(records.BaseRecord())) break;
    if (!frame.Append(record)) {
      // A record that cannot follow its base even in an empty frame could never be sent.
      if (carryBase) return result;
      break;
    }
    holdsData = holdsData || isData;
    result.unverifiable = result.unverifiable || (isData && mayLeaveWindow && LeavesWindow(records, record));
    records.SkipRecord();
  }
  result.length = frame.Finish();
  return result;
}

EBaseRecords BaseRecordsFor(const CHexSummary& summary) {
  return summary.UnverifiableBytes() > 0 ? EBaseRecords::CarriedByEveryFrame : EBaseRecords::AsInFile;
}

}  // namespace flashgate
