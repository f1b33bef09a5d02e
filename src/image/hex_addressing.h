// SPDX-License-Identifier: Apache-2.0
// Where an Intel HEX data record lands in the device's address space. Extended segment (02) and
// extended linear (04) records set one base and clear the other; every other non-data record
// clears both. Bit 31 of a data address is forced on, so KSEG0 and KSEG1 views of the flash meet.
// The reader's checks, the image builder and the simulated device share these rules.
#pragma once

#include <cstdint>

namespace flashgate {

inline constexpr std::uint8_t HEX_DATA = 0x00;
inline constexpr std::uint8_t HEX_END_OF_FILE = 0x01;
inline constexpr std::uint8_t HEX_EXTENDED_SEGMENT = 0x02;
inline constexpr std::uint8_t HEX_START_SEGMENT = 0x03;
inline constexpr std::uint8_t HEX_EXTENDED_LINEAR = 0x04;
inline constexpr std::uint8_t HEX_START_LINEAR = 0x05;

inline constexpr std::uint32_t kFlashBase = 0x9D000000;
inline constexpr std::uint32_t kFlashSize = 0x500000;  // 5 MiB program-flash window
inline constexpr std::uint32_t kFlashEnd = kFlashBase + kFlashSize;
inline constexpr std::uint32_t kBootFlashBase = 0x9FC00000;
inline constexpr std::uint32_t kBootFlashSize = 12 * 1024;  // the device's boot flash
inline constexpr std::uint64_t kBootFlashEnd = std::uint64_t{kBootFlashBase} + kBootFlashSize;

// The part of a data record's bytes that lands in the program-flash window: a record is clipped
// at both edges, so one that straddles an edge keeps its bytes inside. count is 0 when nothing
// lands there; a zero-length record at an address inside the window still marks that address.
struct CWindowSlice {
  std::uint32_t recordOffset = 0;  // first data byte of the record that lands in the window
  std::uint32_t flashOffset = 0;   // where it lands, from kFlashBase
  std::uint32_t count = 0;
  bool inside = false;             // the record touches the window (or, empty, lies in it)
};

inline CWindowSlice ClipToWindow(std::uint32_t address, std::uint32_t count) {
  const std::uint64_t start = address;
  const std::uint64_t end = start + count;
  const std::uint64_t clippedStart = start < kFlashBase ? kFlashBase : start;
  const std::uint64_t clippedEnd = end > kFlashEnd ? kFlashEnd : end;
  CWindowSlice slice;
  if (count == 0) {
    slice.inside = start >= kFlashBase && start < kFlashEnd;
    slice.flashOffset = slice.inside ? static_cast<std::uint32_t>(start - kFlashBase) : 0;
    return slice;
  }
  if (clippedStart >= clippedEnd) return slice;
  slice.recordOffset = static_cast<std::uint32_t>(clippedStart - start);
  slice.flashOffset = static_cast<std::uint32_t>(clippedStart - kFlashBase);
  slice.count = static_cast<std::uint32_t>(clippedEnd - clippedStart);
  slice.inside = true;
  return slice;
}

class CHexAddressing {
 public:
  std::uint32_t DataAddress(std::uint8_t offsetHigh, std::uint8_t offsetLow) const {
    return FileAddress(offsetHigh, offsetLow) | 0x80000000u;
  }
  // The address as the file gives it, before it is taken into the device's cached window.
  std::uint32_t FileAddress(std::uint8_t offsetHigh, std::uint8_t offsetLow) const {
    const std::uint32_t offset = static_cast<std::uint32_t>(offsetHigh << 8 | offsetLow);
    return offset + m_linear + m_segment;
  }
  // record: decoded bytes (count, offset high, offset low, type, data..., checksum), of a
  // well-formed record: types 02 and 04 carry two data bytes. Returns true for a data record.
  bool Apply(const std::uint8_t* record) {
    const std::uint8_t type = record[3];
    if (type == HEX_DATA) return true;
    m_linear = 0;
    m_segment = 0;
    m_segmented = type == HEX_EXTENDED_SEGMENT;
    if (type == HEX_EXTENDED_SEGMENT || type == HEX_EXTENDED_LINEAR) {
      const std::uint32_t value = static_cast<std::uint32_t>(record[4] << 8 | record[5]);
      if (type == HEX_EXTENDED_SEGMENT) m_segment = value * 16;
      if (type == HEX_EXTENDED_LINEAR) m_linear = value << 16;
    }
    return false;
  }
  // An extended segment address record is in force: the format wraps a data record at the
  // end of its 64 KiB segment.
  bool Segmented() const { return m_segmented; }

 private:
  std::uint32_t m_linear = 0;
  std::uint32_t m_segment = 0;
  bool m_segmented = false;
};

}  // namespace flashgate
