// SPDX-License-Identifier: Apache-2.0
// The one CRC of the system, CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final
// exclusive-or): frames carry it, and the device answers verify with it over its flash. A leaf:
// the image, the protocol and the simulator all use it, and it uses nothing of theirs.
#pragma once

#include <cstdint>

namespace flashgate {

// CRC-16/XMODEM over count bytes; "123456789" gives 0x31C3. Crc16Nibbles is the reference form,
// four bits at a time with the 16-entry table; Crc16 gives the same result eight bytes at a time
// through tables, or sixteen by carry-less multiplication where the processor has it.
std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t count, std::uint16_t crc = 0);
std::uint16_t Crc16Nibbles(const std::uint8_t* data, std::uint32_t count, std::uint16_t crc = 0);

}  // namespace flashgate
