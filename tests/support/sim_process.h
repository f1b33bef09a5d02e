// SPDX-License-Identifier: Apache-2.0
// flashgate-sim as a process for one test: started on its address, stopped with SIGTERM.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace flashgate::test {

using namespace std::chrono_literals;

inline const std::string kSim = FLASHGATE_SIM_BIN;

// A simulator process for one test, stopped with SIGTERM at the end.
class CSimProcess {
 public:
  CSimProcess(const std::string& address, std::vector<std::string> extra = {}) {
    std::vector<std::string> command = {kSim, "--address", address, "--boot-delay", "50"};
    command.insert(command.end(), extra.begin(), extra.end());
    m_pid = test::Spawn(command);
    std::this_thread::sleep_for(300ms);  // bound before the first request arrives
  }
  ~CSimProcess() { Stop(); }
  // Ends it with SIGTERM now, so what it writes at exit can be read; its exit status.
  int Stop() {
    if (m_pid < 0) return m_status;
    ::kill(m_pid, SIGTERM);
    m_status = test::WaitExit(m_pid, 5s);
    m_pid = -1;
    return m_status;
  }

 private:
  pid_t m_pid;
  int m_status = -1;
};

}  // namespace flashgate::test
