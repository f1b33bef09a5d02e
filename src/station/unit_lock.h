// SPDX-License-Identifier: Apache-2.0
// One run per unit on a station. Before a run of program, verify or reset sends anything (each
// reboots the unit), it takes the lock of its device's address, which every Flashgate process
// of this computer sees whoever runs it (the command line, the window, an Ansible task), and
// holds it until the device's run ends; a second run for that address is refused at once,
// naming the holder. The system lets go of a lock whose holder died, so nothing is left over.
//
// The locks are the station's (platform::CStationLock): on Linux a name in the abstract socket
// namespace that no other user can delete or redirect, on Windows a file in
// %ProgramData%\Flashgate\locks. The holder tells a prober its program, command, unit and start;
// on Linux its pid and user come from the kernel. FLASHGATE_LOCK_SCOPE (empty by default) puts
// the locks of one set of runs apart from the others', for a test run that needs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/station_lock.h"
#include "run/outcome_table.h"
#include "run/run_driver.h"

namespace flashgate {

struct CLockHolder {
  std::int64_t pid = 0;
  std::string program;  // "flashgate", "flashgate-gui"
  std::string command;  // "program", "verify", "reset"
  std::string unit;     // the unit's identity, where the run has one
  std::string user;
  std::int64_t since = 0;  // seconds since 1970 (UTC)
  bool answered = true;    // false: the holder gave no record, only the system's facts are known
};

// The holder's record, as it tells a prober, and back; empty where the text is not one.
std::string HolderRecord(const CLockHolder& holder);
std::optional<CLockHolder> ParseHolderRecord(const std::string& text);
// What a prober learned: the record's words, with the pid and user the system gave where it did.
std::optional<CLockHolder> HolderFrom(const platform::CLockPeer& peer);
// "127.0.0.11 is being flashed by flashgate program (user ann), pid 4242, since 10:31:02"; the
// holder's words are shown escaped, as nothing another process says is trusted.
std::string BusyText(const std::string& address, const std::optional<CLockHolder>& holder);

// The scope the station's locks are taken in: FLASHGATE_LOCK_SCOPE; on Linux, for this release,
// FLASHGATE_LOCK_DIR where that alone is set (LockScopeWarning then says so).
std::string LockScope();
std::string LockScopeWarning();

enum class EUnitLock { Taken, Busy, Failed };

class CUnitLock : public CUnitHold {
 public:
  // Takes the lock of address (network order) for program's command on unit, without waiting.
  // Busy: why says who holds it; Failed: why says what went wrong (no lock, so nothing may be sent).
  EUnitLock Take(std::uint32_t address, const std::string& program, ECommand command, const std::string& unit,
                 std::string& why);
  bool IsHeld() const { return m_lock.IsHeld(); }
  void Release() { m_lock.Release(); }

 private:
  platform::CStationLock m_lock;
};

// Whether a process holds address's lock now, and who (empty where nothing can be told): for
// info, which only asks, and for a history that tells a run still under way from one that never
// ended. Nothing is taken, so a look never keeps a run out.
std::optional<CLockHolder> LockHolderNow(std::uint32_t address, bool& held);

// The run driver's claim of a device's unit for command (CRunPlan::claimUnit): its lock, held
// for the device's run, or a refusal as busy (another run holds it) or a local failure (none
// could be had). Info only asks the loader, so it takes none, but sends nothing to a unit that
// another run holds either.
std::function<std::unique_ptr<CUnitHold>(const CTarget& target, CUnitRefusal& refusal)> UnitClaim(ECommand command,
                                                                                                 std::string program);

// The address as the lock is named: "127.0.0.11".
std::string LockName(std::uint32_t address);

}  // namespace flashgate
