// SPDX-License-Identifier: Apache-2.0
#include "image/window_crc.h"

#include <algorithm>
#include <array>

#include "checksum/crc16.h"

namespace flashgate {
namespace {

// The CRC of count erased bytes after crc.
std::uint16_t Crc16OfErased(std::uint32_t count, std::uint16_t crc) {
  static constexpr auto kErased = [] {
    std::array<std::uint8_t, 256> bytes{};
    bytes.fill(0xFF);
    return bytes;
  }();
  while (count > 0) {
    const std::uint32_t step = std::min<std::uint32_t>(count, kErased.size());
    crc = Crc16(kErased.data(), step, crc);
    count -= step;
  }
  return crc;
}

}  // namespace

void CWindowCrc::Add(const CWindowSlice& slice, const std::uint8_t* recordData) {
  if (!m_upward) return;
  if (!m_any) {
    m_any = true;
    m_start = m_covered = slice.flashOffset - slice.flashOffset % 4;
  } else if (slice.flashOffset < m_covered) {
    m_upward = false;
    return;
  }
  m_crc = Crc16OfErased(slice.flashOffset - m_covered, m_crc);
  m_crc = Crc16(recordData + slice.recordOffset, slice.count, m_crc);
  m_covered = slice.flashOffset + slice.count;
}

std::optional<CVerifyRange> CWindowCrc::Range() const {
  if (!m_any || !m_upward) return std::nullopt;
  // The device is asked for exactly this range: the remainder is added, not rounded up.
  const std::uint32_t end = std::min(m_covered + m_covered % 4, kFlashSize);
  return CVerifyRange{kFlashBase + m_start, end - m_start, Crc16OfErased(end - m_covered, m_crc)};
}

}  // namespace flashgate
