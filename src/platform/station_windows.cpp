// SPDX-License-Identifier: Apache-2.0
#include "platform/station.h"

#include <windows.h>

#include <ctime>

#include <fmt/format.h>

#include "platform/utf8.h"

namespace flashgate::platform {

// Answers from Win32 calls, turning UTF-16 names into UTF-8 and giving an empty string where a
// name or time lookup fails.
std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the buffer's size with the terminating zero and comes back as the name's length
  // without it, unlike GetUserNameW's count below.
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  return ::GetComputerNameW(name, &length) ? ToUtf8(std::wstring(name, length)) : std::string();
}

std::string UserName() {
  wchar_t name[257] = {};
  DWORD length = 257;
  // The length counts the terminating zero.
  return ::GetUserNameW(name, &length) && length > 0 ? ToUtf8(std::wstring(name, length - 1)) : std::string();
}

std::int64_t ProcessId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

std::string LocalTimeOfDay(std::int64_t unixSeconds) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  // localtime_s takes the result first and returns 0 on success, so neither the arguments nor the
  // test match localtime_r.
  if (::localtime_s(&local, &time) != 0) return {};
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::int64_t LocalHourStart(std::int64_t unixSeconds) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (::localtime_s(&local, &time) != 0) return unixSeconds - unixSeconds % 3600;
  return unixSeconds - local.tm_min * 60 - local.tm_sec;
}

void RaiseOpenFileLimit() {}

}  // namespace flashgate::platform
