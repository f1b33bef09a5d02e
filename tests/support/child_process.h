// SPDX-License-Identifier: Apache-2.0
// Runs a program of this build as a child process with its output captured; no shell involved.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace flashgate::test {

struct CProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// In the child: runs command with 0, 1 and 2 and no other descriptor, neither ours nor what the
// test runner left open; never returns.
[[noreturn]] inline void ExecChild(const std::vector<std::string>& command) {
  ::close_range(STDERR_FILENO + 1, ~0U, 0);
  std::vector<char*> argv;
  for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Starts program with arguments; stdout and stderr go to the given files (or /dev/null).
inline pid_t Spawn(const std::vector<std::string>& command, const std::string& outPath = "/dev/null",
                   const std::string& errPath = "/dev/null") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ExecChild(command);
  }
  return pid;
}

// Waits for the child, killing it after the time limit so no test can hang.
inline int WaitExit(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline CProcessResult Run(const std::vector<std::string>& command, const std::string& scratchDir,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
  const std::string outPath = scratchDir + "/stdout.txt";
  const std::string errPath = scratchDir + "/stderr.txt";
  CProcessResult result;
  result.exitCode = WaitExit(Spawn(command, outPath, errPath), limit);
  const int out = ::open(outPath.c_str(), O_RDONLY);
  const int err = ::open(errPath.c_str(), O_RDONLY);
  result.out = ReadAll(out);
  result.err = ReadAll(err);
  ::close(out);
  ::close(err);
  return result;
}

// What a program wrote to a terminal of the given size (stdout and stderr both), run with the
// environment changed as given: a value sets the variable, nullopt removes it.
struct CTerminalRun {
  int exitCode = -1;
  std::string screen;
};

inline CTerminalRun RunOnTerminal(const std::vector<std::string>& command, unsigned short columns,
                                  const std::map<std::string, std::optional<std::string>>& environment,
                                  unsigned short rows = 24, std::chrono::seconds limit = std::chrono::seconds(60)) {
  int master = -1;
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    for (const auto& [name, value] : environment) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ExecChild(command);
  }
  CTerminalRun run;
  const auto until = std::chrono::steady_clock::now() + limit;
  // Read while it runs: a terminal holds only a few KiB, and a full one would stall the child.
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the child has closed its side
    run.screen.append(buffer, static_cast<std::size_t>(got));
  }
  run.exitCode = WaitExit(pid, std::chrono::seconds(5));
  ::close(master);
  return run;
}

}  // namespace flashgate::test
