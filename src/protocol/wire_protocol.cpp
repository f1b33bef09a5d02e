// SPDX-License-Identifier: Apache-2.0
#include "protocol/wire_protocol.h"

namespace flashgate {

std::size_t EncodeFrame(const std::uint8_t* data, std::size_t count, std::span<std::uint8_t> out) {
  const std::uint16_t crc = Crc16(data, static_cast<std::uint32_t>(count));
  const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                    static_cast<std::uint8_t>(crc >> 8)};
  std::size_t length = 0;
  auto emit = [&](std::uint8_t byte) {
    if (length >= out.size()) return false;
    out[length++] = byte;
    return true;
  };
  auto emitStuffed = [&](std::uint8_t byte) {
    return (!NeedsStuffing(byte) || emit(DLE)) && emit(byte);
  };
  if (!emit(SOH)) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!emitStuffed(data[i])) return 0;
  }
  if (!emitStuffed(crcBytes[0]) || !emitStuffed(crcBytes[1]) || !emit(EOT)) return 0;
  return length;
}

}  // namespace flashgate
