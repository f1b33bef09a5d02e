// The --device argument: a dotted IPv4 address, returned in network byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace flashgate::cli {

// Empty with error set when the text is not a usable device address.
std::optional<std::uint32_t> ParseDeviceAddress(const std::string& text, std::string& error);

}  // namespace flashgate::cli
