// SPDX-License-Identifier: Apache-2.0
// A command run as a user runs it, for the benchmarks: its stdout (and, if asked, its stderr)
// thrown away, its wall time, its CPU time, its peak resident memory and its exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace flashgate::bench {

struct CCommandRun {
  double seconds = 0.0;
  double cpuSeconds = 0.0;
  long peakKiB = 0;  // 0 where it cannot be told (SpawnCommand)
  int status = -1;   // the exit status; -1 when it could not start or did not exit
};

enum class EStderr { Keep, Discard };

namespace detail {

inline std::vector<char*> Arguments(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

inline CCommandRun Reap(pid_t pid, std::chrono::steady_clock::time_point started, bool ownPeak) {
  CCommandRun run;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakKiB = ownPeak ? usage.ru_maxrss : 0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace detail

// Started with fork and exec: its peak memory is its own.
inline CCommandRun RunCommand(const std::vector<std::string>& command, EStderr err = EStderr::Keep) {
  std::vector<char*> argv = detail::Arguments(command);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    if (err == EStderr::Discard) ::dup2(quiet, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return {};
  return detail::Reap(pid, started, true);
}

// Started with posix_spawn, for a benchmark that runs a simulated device in this process: a fork
// marks every page of this process copy-on-write, and the device then takes a page fault for each
// page of its 5 MiB flash that it writes next (tens of milliseconds for an erase on a virtual
// machine), which a real device never does and the tool would be blamed for. Its peak memory is
// not told: Linux counts this process's peak in it, as the child shares it until exec.
inline CCommandRun SpawnCommand(const std::vector<std::string>& command, EStderr err = EStderr::Keep) {
  std::vector<char*> argv = detail::Arguments(command);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (err == EStderr::Discard) ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  return detail::Reap(pid, started, false);
}

}  // namespace flashgate::bench
