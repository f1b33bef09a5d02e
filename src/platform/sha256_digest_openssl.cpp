// SPDX-License-Identifier: Apache-2.0
#include "platform/sha256_digest.h"

#include <openssl/evp.h>

namespace flashgate::platform {

std::optional<std::array<std::uint8_t, 32>> Sha256Digest(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace flashgate::platform
