// SPDX-License-Identifier: Apache-2.0
// UTF-8 at every edge: the program's arguments, file names, and the console. On POSIX the
// system's strings already are UTF-8 bytes; on Windows they come from and go to UTF-16.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace flashgate::platform {

// The arguments as UTF-8: argv on POSIX; the wide command line on Windows, whose narrow argv is
// in the ANSI code page and loses what that page cannot hold.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// A path named in UTF-8, for the standard library's file streams and filesystem calls.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);
// Console output as UTF-8 (Windows); nothing to do on POSIX.
void UseUtf8Console();
#if defined(_WIN32)
std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const std::wstring& wide);
#endif

}  // namespace flashgate::platform
