// Where an Intel HEX data record lands in the device's address space. Extended segment (02) and
// extended linear (04) records set one base and clear the other; every other non-data record
// clears both. Bit 31 of a data address is forced on, so KSEG0 and KSEG1 views of the flash meet.
// The reader's checks, the image builder and the simulated device share this one rule.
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

class CHexAddressing {
 public:
  std::uint32_t DataAddress(std::uint8_t offsetHigh, std::uint8_t offsetLow) const {
    const std::uint32_t offset = static_cast<std::uint32_t>(offsetHigh << 8 | offsetLow);
    return (offset + m_linear + m_segment) | 0x80000000u;
  }
  // record: decoded bytes (count, offset high, offset low, type, data..., checksum), of a
  // well-formed record: types 02 and 04 carry two data bytes. Returns true for a data record.
  bool Apply(const std::uint8_t* record) {
    const std::uint8_t type = record[3];
    if (type == HEX_DATA) return true;
    m_linear = 0;
    m_segment = 0;
    if (type == HEX_EXTENDED_SEGMENT || type == HEX_EXTENDED_LINEAR) {
      const std::uint32_t value = static_cast<std::uint32_t>(record[4] << 8 | record[5]);
      if (type == HEX_EXTENDED_SEGMENT) m_segment = value * 16;
      if (type == HEX_EXTENDED_LINEAR) m_linear = value << 16;
    }
    return false;
  }

 private:
  std::uint32_t m_linear = 0;
  std::uint32_t m_segment = 0;
};

}  // namespace flashgate
