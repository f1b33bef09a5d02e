// SPDX-License-Identifier: Apache-2.0
// Writes Intel HEX text for data at a 32-bit address: extended linear address records where the
// upper half changes, data records of recordSize bytes, and the end-of-file record. Used by the
// sample-firmware generator, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace flashgate {

std::string HexRecordLine(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data);

struct CHexBlock {
  std::uint32_t address;
  std::span<const std::uint8_t> data;
};

std::string WriteHex(std::span<const CHexBlock> blocks, std::size_t recordSize = 16,
                     bool endOfFile = true);
std::string WriteHex(std::uint32_t address, std::span<const std::uint8_t> data,
                     std::size_t recordSize = 16);

}  // namespace flashgate
