// SPDX-License-Identifier: Apache-2.0
#include "image/hex_writer.h"

#include <algorithm>

#include <fmt/format.h>

#include "image/hex_addressing.h"

namespace flashgate {

// Builds Intel HEX text one record at a time. WriteHex walks the blocks in the order given, cuts
// each into data records and has HexRecordLine format and checksum the lines. The upper address
// half carries over from block to block, so a new address record appears only where it differs.
// The single-block overload relies on the default end-of-file record.
std::string HexRecordLine(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data) {
  std::string line = fmt::format(":{:02X}{:04X}{:02X}", data.size(), offset, type);
  std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (offset >> 8) + (offset & 0xFF) + type);
  for (const std::uint8_t byte : data) {
    line += fmt::format("{:02X}", byte);
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  // The two's complement makes all bytes of a record add up to 0 modulo 256: a sum of 0x06 ends in
  // FA.
  line += fmt::format("{:02X}\n", static_cast<std::uint8_t>(-sum));
  return line;
}

std::string WriteHex(std::span<const CHexBlock> blocks, std::size_t recordSize, bool endOfFile) {
  std::string text;
  std::uint32_t upper = 0;
  bool haveUpper = false;
  for (const CHexBlock& block : blocks) {
    for (std::size_t done = 0; done < block.data.size();) {
      const std::uint32_t address = block.address + static_cast<std::uint32_t>(done);
      if (!haveUpper || address >> 16 != upper) {
        upper = address >> 16;
        haveUpper = true;
        const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
        text += HexRecordLine(HEX_EXTENDED_LINEAR, 0, value);
      }
      // A record never crosses a 64 KiB boundary.
      const std::size_t room = 0x10000 - (address & 0xFFFF);
      // recordSize must be above 0, or done would never advance. At 0x0800FFF8 with recordSize 16,
      // room is 8, so the ninth byte starts a new record at 0x08010000.
      const std::size_t count = std::min({recordSize, block.data.size() - done, room});
      text += HexRecordLine(HEX_DATA, static_cast<std::uint16_t>(address & 0xFFFF),
                            block.data.subspan(done, count));
      done += count;
    }
  }
  if (endOfFile) text += HexRecordLine(HEX_END_OF_FILE, 0, {});
  return text;
}

std::string WriteHex(std::uint32_t address, std::span<const std::uint8_t> data, std::size_t recordSize) {
  const CHexBlock block{address, data};
  return WriteHex(std::span(&block, 1), recordSize);
}

}  // namespace flashgate
