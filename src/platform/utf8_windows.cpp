// SPDX-License-Identifier: Apache-2.0
#include "platform/utf8.h"

#include <windows.h>
#include <shellapi.h>

namespace flashgate::platform {

// Converts between UTF-8 and the UTF-16 that Windows uses for arguments, paths and names. Both
// conversions call the system twice, first to measure and then to fill a string of exactly that
// size.
std::wstring ToWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The size is passed explicitly, so no terminating zero is counted: the two UTF-8 bytes of "é"
  // give a length of 1.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Without a split command line the narrow arguments are returned as they came, not converted.
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(ToUtf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

// Built from a wide string because a narrow one would be read in the ANSI code page, not as UTF-8.
std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::path(ToWide(utf8)); }
std::string PathToUtf8(const std::filesystem::path& path) { return ToUtf8(path.wstring()); }

void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

}  // namespace flashgate::platform
