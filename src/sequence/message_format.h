// SPDX-License-Identifier: Apache-2.0
// The log's message inserts: "%1!d!" takes the first argument as a signed decimal, "%2!d!" the
// second, and so on; "%n!d!" past the arguments and any other "%" sequence stay as written.
// A lone "\n" in the format becomes the log's CR LF line break.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace flashgate {

std::string FormatMessage(std::string_view format, std::initializer_list<std::int32_t> arguments = {});

inline constexpr std::string_view kLogLineBreak = "\r\n";

}  // namespace flashgate
