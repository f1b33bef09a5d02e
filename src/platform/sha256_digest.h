// SPDX-License-Identifier: Apache-2.0
// SHA-256 from the system's crypto provider: OpenSSL on Linux, CNG (BCrypt) on Windows, so no
// hash is written here by hand.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace flashgate::platform {

// Empty when the provider failed.
std::optional<std::array<std::uint8_t, 32>> Sha256Digest(std::string_view bytes);

}  // namespace flashgate::platform
