// SPDX-License-Identifier: Apache-2.0
#include "platform/station.h"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

namespace flashgate::platform {

// Asks the operating system for the host, user, process id and local clock, giving an empty string
// where a name or time lookup fails, and lifts the descriptor limit.
std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

std::string UserName() {
  // The effective user counts, so a run under sudo is normally listed as root.
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : std::string();
}

std::int64_t ProcessId() { return ::getpid(); }

std::string LocalTimeOfDay(std::int64_t unixSeconds) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return {};
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::int64_t LocalHourStart(std::int64_t unixSeconds) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return unixSeconds - unixSeconds % 3600;
  return unixSeconds - local.tm_min * 60 - local.tm_sec;
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  // An unprivileged process may raise its soft limit no further than the hard one, so equal limits
  // leave nothing to do.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace flashgate::platform
