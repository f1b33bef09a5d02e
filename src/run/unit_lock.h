// SPDX-License-Identifier: Apache-2.0
// One run per unit on a station. Before a run of program, verify or reset sends anything (each
// reboots the unit), it takes the lock of its device's address, which every Flashgate process
// of this computer sees whoever runs it (the command line, the window, an Ansible task), and
// holds it until the device's run ends; a second run for that address is refused at once,
// naming the holder. The system lets go of a lock whose holder died, so nothing is left over.
//
// The locks are files in one folder shared by every user: FLASHGATE_LOCK_DIR, else
// /run/lock/flashgate (or, where there is no /run/lock, flashgate-locks in the temporary
// folder); on Windows %ProgramData%\Flashgate\locks. Each file holds its holder's pid, program,
// command, user and start time, written by the holder and read by the refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_lock.h"
#include "run/outcome_table.h"

namespace flashgate {

struct CLockHolder {
  std::int64_t pid = 0;
  std::string program;  // "flashgate", "flashgate-gui"
  std::string command;  // "program", "verify", "reset"
  std::string user;
  std::int64_t since = 0;  // seconds since 1970 (UTC)
};

// The holder's record, as the lock file keeps it, and back; empty where the text is not one.
std::string HolderRecord(const CLockHolder& holder);
std::optional<CLockHolder> ParseHolderRecord(const std::string& text);
// "127.0.0.11 is being flashed by flashgate program (user ann), pid 4242, since 10:31:02"; the
// holder's words are shown escaped, as nothing in a shared folder is trusted.
std::string BusyText(const std::string& address, const std::optional<CLockHolder>& holder);

std::string UnitLockFolder();

enum class EUnitLock { Taken, Busy, Failed };

class CUnitLock {
 public:
  // Takes the lock of address (network order) for program's command, without waiting. Busy:
  // why says who holds it; Failed: why says what went wrong (no lock, so nothing may be sent).
  EUnitLock Take(std::uint32_t address, const std::string& program, ECommand command, std::string& why);
  bool IsHeld() const { return m_lock.IsHeld(); }
  void Release() { m_lock.Release(); }

 private:
  platform::CFileLock m_lock;
};

// Whether a process holds address's lock now, and who (empty where its record cannot be read):
// for info, which only asks, and for a history that tells a run still under way from one that
// never ended. Nothing is taken, so a look never keeps a run out.
std::optional<CLockHolder> LockHolderNow(std::uint32_t address, bool& held);

// The address as the lock's file is named: "127.0.0.11".
std::string LockName(std::uint32_t address);

}  // namespace flashgate
