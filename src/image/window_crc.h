// SPDX-License-Identifier: Apache-2.0
// The verified range and its CRC, taken as the check decodes the records, while their bytes are
// still in cache: the device's CRC runs over the range front to back, and records that run
// upward in the window (nearly every file's) give it in that order, the gaps between them counted
// as erased (0xFF). A record that goes back ends that: the image is built then (CHexImageFile).
#pragma once

#include <cstdint>
#include <optional>

#include "image/hex_addressing.h"
#include "image/verify_range.h"

namespace flashgate {

class CWindowCrc {
 public:
  // A data record's part inside the window (its count may be 0: an empty record still marks
  // the range), with the record's data bytes.
  void Add(const CWindowSlice& slice, const std::uint8_t* recordData);
  // The range as the device is asked for it (from the lowest data address down to a multiple of
  // 4 to the highest end plus its remainder mod 4, within the window) and the CRC over it; empty
  // when nothing lay in the window or a record went back.
  std::optional<CVerifyRange> Range() const;

 private:
  bool m_any = false;
  bool m_upward = true;
  std::uint32_t m_start = 0;    // window offset where the range begins
  std::uint32_t m_covered = 0;  // window offset up to which the CRC is taken
  std::uint16_t m_crc = 0;
};

}  // namespace flashgate
