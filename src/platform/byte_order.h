// SPDX-License-Identifier: Apache-2.0
// Network byte order for addresses and ports, without a system header: the wire and the socket
// layer agree on big-endian, whatever the host is.
#pragma once

#include <bit>
#include <cstdint>

namespace flashgate::platform {

constexpr std::uint16_t HostToNetwork16(std::uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

constexpr std::uint32_t HostToNetwork32(std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

constexpr std::uint16_t NetworkToHost16(std::uint16_t value) { return HostToNetwork16(value); }
constexpr std::uint32_t NetworkToHost32(std::uint32_t value) { return HostToNetwork32(value); }

}  // namespace flashgate::platform
