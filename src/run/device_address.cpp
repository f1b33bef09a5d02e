// SPDX-License-Identifier: Apache-2.0
#include "run/device_address.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "image/text_encoding.h"
#include "platform/byte_order.h"
#include "platform/udp_socket.h"

namespace flashgate {

// Turns typed text into an IPv4 address in network byte order, or explains why it names no single
// device.
std::optional<std::uint32_t> ParseDeviceAddress(const std::string& text, std::string& error) {
  const auto parsed = platform::ParseIpv4(text);
  if (!parsed) {
    error = fmt::format("invalid device address '{}': expected an IPv4 address such as 127.0.0.1", Visible(text));
    return std::nullopt;
  }
  // Each of these reaches no device or more than one: a re-flash must name exactly one unit.
  const std::uint32_t host = platform::NetworkToHost32(*parsed);
  // Held in network byte order, so they are compared with *parsed below, while the constants are
  // compared with host.
  const std::vector<std::uint32_t> broadcasts = platform::LocalBroadcastAddresses();
  const char* what = host == 0                 ? "the unspecified address"
                     : host == 0xFFFFFFFF      ? "the broadcast address"
                     : host == 0x7FFFFFFF      ? "the broadcast address of the loopback network"
                     : (host >> 28) == 0xE     ? "a multicast address"
                     : std::find(broadcasts.begin(), broadcasts.end(), *parsed) != broadcasts.end()
                         ? "the broadcast address of one of this computer's networks"
                         : nullptr;
  if (what != nullptr) {
    error = fmt::format("invalid device address '{}': {} is not one device's address; give the device's own address",
                        Visible(text), what);
    return std::nullopt;
  }
  return *parsed;
}

}  // namespace flashgate
