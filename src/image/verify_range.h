// SPDX-License-Identifier: Apache-2.0
// A range of the program-flash window that the device is asked to verify, with the CRC the file
// gives it.
#pragma once

#include <cstdint>

namespace flashgate {

struct CVerifyRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;  // what the device must find there
  bool operator==(const CVerifyRange&) const = default;
};

}  // namespace flashgate
