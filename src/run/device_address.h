// SPDX-License-Identifier: Apache-2.0
// A device address as typed or given with --device: a dotted IPv4 address of one device, in
// network byte order. The command line and the window refuse the same strings, with the same
// message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace flashgate {

// Empty with error set when the text is not a usable device address.
std::optional<std::uint32_t> ParseDeviceAddress(const std::string& text, std::string& error);

}  // namespace flashgate
