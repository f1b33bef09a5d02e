/*
 * Turns dotted IPv4 text into a 32-bit address in network byte order, as inet_pton stores it, or
 * returns nullopt with the reason in error.
 */
#include "cli/device_address.h"

#include <arpa/inet.h>

#include <fmt/format.h>

namespace flashgate::cli {

std::optional<std::uint32_t> ParseDeviceAddress(const std::string& text, std::string& error) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    error = fmt::format("invalid device address '{}': expected an IPv4 address such as 127.0.0.1", text);
    return std::nullopt;
  }
  if (parsed.s_addr == 0) {
    error = "invalid device address '0.0.0.0': give the device's own address";
    return std::nullopt;
  }
  return parsed.s_addr;
}

}  // namespace flashgate::cli
