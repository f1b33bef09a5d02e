// SPDX-License-Identifier: Apache-2.0
// Writes the demo firmware: 48 KiB of deterministic pseudo-code at 0x1D000000 (seen by the
// device as 0x9D000000), a start-address record and the end-of-file record.
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "image/hex_addressing.h"
#include "image/hex_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.hex\n", argv[0]);
    return 3;
  }
  std::mt19937 random(0x4B54);  // fixed: the same file every time
  std::vector<std::uint8_t> image(48 * 1024);
  for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
  const flashgate::CHexBlock block{0x1D000000, image};
  std::string text = flashgate::WriteHex(std::span(&block, 1), 16, false);
  const std::uint8_t entry[4] = {0x9D, 0x00, 0x10, 0x00};
  text += flashgate::HexRecordLine(flashgate::HEX_START_LINEAR, 0, entry);
  text += flashgate::HexRecordLine(flashgate::HEX_END_OF_FILE, 0, {});
  std::ofstream out(argv[1], std::ios::binary);
  out << text;
  return out ? 0 : 4;
}
