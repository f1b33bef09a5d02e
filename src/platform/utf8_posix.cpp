// SPDX-License-Identifier: Apache-2.0
#include "platform/utf8.h"

namespace flashgate::platform {

// Hands strings through unchanged both ways, because arguments and paths are already plain bytes
// here; the console needs no set-up.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }
std::filesystem::path PathFromUtf8(const std::string& utf8) { return utf8; }
std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }
void UseUtf8Console() {}

}  // namespace flashgate::platform
