// SPDX-License-Identifier: Apache-2.0
#include "checksum/sha256.h"

namespace flashgate {
namespace {

std::string Hex(const std::optional<platform::CSha256Value>& digest) {
  // No digest gives no digits.
  if (!digest) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest->size());
  for (const std::uint8_t byte : *digest) {
    // High four bits first, and both halves are written even when zero: 0x0A gives "0a", so the
    // length is twice the byte count.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) { return Hex(platform::Sha256Digest(bytes)); }

std::string CSha256Hex::Finish() { return Hex(m_hash.Finish()); }

}  // namespace flashgate
