// SPDX-License-Identifier: Apache-2.0
#include "run/device_address.h"

#include <gtest/gtest.h>

#include "platform/udp_socket.h"

namespace flashgate {
namespace {

// An address that reaches no device, or every device of a network, names no unit: the loopback
// network's broadcast, and that of each network this computer is on, are refused with the others.
TEST(DeviceAddress, AddressesThatNameNoOneDeviceAreRefused) {
  const struct {
    const char* text;
    const char* why;  // empty: accepted
  } cases[] = {
      {"127.0.0.1", ""},
      {"127.255.255.254", ""},
      {"0.0.0.0", "the unspecified address"},
      {"255.255.255.255", "the broadcast address is"},
      {"127.255.255.255", "the broadcast address of the loopback network"},
      {"239.1.2.3", "a multicast address"},
  };
  for (const auto& c : cases) {
    std::string error;
    const bool accepted = ParseDeviceAddress(c.text, error).has_value();
    EXPECT_EQ(accepted, *c.why == '\0') << c.text << ": " << error;
    if (!accepted) {
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
  }
  for (const std::uint32_t broadcast : platform::LocalBroadcastAddresses()) {
    const auto* octet = reinterpret_cast<const std::uint8_t*>(&broadcast);
    const std::string text = std::to_string(octet[0]) + "." + std::to_string(octet[1]) + "." +
                             std::to_string(octet[2]) + "." + std::to_string(octet[3]);
    std::string error;
    EXPECT_FALSE(ParseDeviceAddress(text, error)) << text;
    EXPECT_NE(error.find("the broadcast address of one of this computer's networks"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace flashgate
