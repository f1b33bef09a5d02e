// SPDX-License-Identifier: Apache-2.0
#include "checksum/sha256.h"

#include "platform/sha256_digest.h"

namespace flashgate {

std::string Sha256Hex(std::string_view bytes) {
  const auto digest = platform::Sha256Digest(bytes);
  if (!digest) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest->size());
  for (const std::uint8_t byte : *digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace flashgate
