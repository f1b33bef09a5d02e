// SPDX-License-Identifier: Apache-2.0
#include "station/unit_lock.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "image/text_encoding.h"
#include "platform/station.h"

namespace flashgate {
namespace {

// The first line of a record, which ParseHolderRecord compares whole. Changing it makes the
// records of runs with the other head unreadable, so their holders are no longer described in
// full.
constexpr const char* kRecordHead = "flashgate unit lock 2";
constexpr std::size_t kShownField = 64;

// An unset variable and an empty one come out the same, and the callers rely on that to mean "not
// given".
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A holder's word as it may be shown: invisible characters spelled out, cut to a field's length,
// so a record written by anyone cannot move a cursor or pass for another line.
std::string Shown(const std::string& text) {
  // Cut before the characters are spelled out, so no spelled-out character is cut in half, though
  // the result may be longer than 64. A text of 70 plain characters shows its first 64 and then
  // three dots.
  const std::string shown = Visible(text.substr(0, kShownField));
  return text.size() > kShownField ? shown + "..." : shown;
}

// The command comes from another run's record and may be any text, so an unknown one gets the
// general words.
const char* Doing(const std::string& command) {
  if (command == "program") return "being flashed";
  if (command == "verify") return "being verified";
  if (command == "reset") return "being reset";
  return "in use";
}

// Where a lock's scope may come from; what is not printable ASCII cannot name one.
bool ScopeIsPrintable(const std::string& scope) {
  // Holds for char signed or unsigned: a byte of 0x80 or more is either negative or above 0x7E,
  // and fails both ways. An empty scope passes, since there is nothing in it to refuse.
  return std::all_of(scope.begin(), scope.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::string LockName(std::uint32_t address) {
  std::uint8_t octets[4] = {};
  // The octets are taken in memory order, so the address must be in network byte order. On a
  // little-endian machine 0x04030201 gives the octets 1, 2, 3, 4. The name is part of what
  // identifies the lock, so Take and LockHolderNow must both get it from here.
  std::memcpy(octets, &address, sizeof octets);
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::string LockScope() {
  // FLASHGATE_LOCK_SCOPE wins wherever it is not empty. Runs exclude each other only if they
  // arrive at the same scope.
  if (const std::string scope = Environment("FLASHGATE_LOCK_SCOPE"); !scope.empty()) return scope;
#if defined(_WIN32)
  return {};  // FLASHGATE_LOCK_DIR is still the folder of the Windows locks
#else
  return Environment("FLASHGATE_LOCK_DIR");
#endif
}

std::string LockScopeWarning() {
#if defined(_WIN32)
  return {};
#else
  // Warns only where the old variable really supplies the scope; with the new one set, the old one
  // is not used.
  if (!Environment("FLASHGATE_LOCK_SCOPE").empty() || Environment("FLASHGATE_LOCK_DIR").empty()) return {};
  return fmt::format("FLASHGATE_LOCK_DIR is no longer a folder: the station's locks are no files now; for this release "
                     "its value is taken as FLASHGATE_LOCK_SCOPE ({}), set that instead",
                     Shown(Environment("FLASHGATE_LOCK_DIR")));
#endif
}

std::string HolderRecord(const CLockHolder& holder) {
  // One key=value to a line, with the same keys ParseHolderRecord looks for; a key changed in one
  // must be changed in the other. Whether the holder answered is not written, as that is for the
  // reader to find out.
  return fmt::format("{}\npid={}\nprogram={}\ncommand={}\nunit={}\nuser={}\nsince={}\n", kRecordHead, holder.pid,
                     holder.program, holder.command, holder.unit, holder.user, holder.since);
}

std::optional<CLockHolder> ParseHolderRecord(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kRecordHead) return std::nullopt;
  CLockHolder holder;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    // Lines without an equals sign are passed over, and keys not known below are ignored, so an
    // added key does not break this reader.
    if (equals == std::string::npos) continue;
    // Split at the first equals sign, so a value may contain more of them: unit=A=1 gives the unit
    // A=1.
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    try {
      // std::stoll throws where there is no number or it is out of range, and the whole record is
      // then refused rather than shown with a wrong pid or time.
      if (key == "pid") holder.pid = std::stoll(value);
      if (key == "since") holder.since = std::stoll(value);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (key == "program") holder.program = value;
    if (key == "command") holder.command = value;
    if (key == "unit") holder.unit = value;
    if (key == "user") holder.user = value;
  }
  return holder;
}

std::optional<CLockHolder> HolderFrom(const platform::CLockPeer& peer) {
  std::optional<CLockHolder> holder = ParseHolderRecord(peer.record);
  // Without word from the system, the record is all there is, and no readable record means no
  // holder.
  if (!peer.fromSystem) return holder;
  if (!holder) {
    holder.emplace();
    // The system knows who holds the lock although no record could be read; this makes BusyText
    // speak of the pid and user only.
    holder->answered = false;
  }
  // What the system says replaces the pid and user the record claims, since a record holds
  // whatever its writer put there.
  holder->pid = peer.pid;
  holder->user = peer.user;
  return holder;
}

// Says as much as is known: with no holder only that the address is in use, with one that did not
// answer its pid, otherwise the program, command, unit and time too. The texts of the record pass
// through Shown, being another process's words.
std::string BusyText(const std::string& address, const std::optional<CLockHolder>& holder) {
  const std::string scope = LockScope();
  const std::string inScope = scope.empty() ? std::string() : fmt::format(" (lock scope {})", Shown(scope));
  if (!holder) return fmt::format("{} is in use by another Flashgate run on this computer{}", address, inScope);
  std::string user;
  // The user is named only where it is not the one running this, as that is when the reader has
  // someone else to ask.
  if (!holder->user.empty() && holder->user != platform::UserName()) user = fmt::format(" (user {})", Shown(holder->user));
  if (!holder->answered) {
    return fmt::format("{} is in use by another Flashgate run on this computer{}, pid {}{}", address, user, holder->pid,
                       inScope);
  }
  std::string who = fmt::format("{} {}", Shown(holder->program), Shown(holder->command)) + user;
  if (!holder->unit.empty()) who += fmt::format(" for {}", Shown(holder->unit));
  const std::string since = platform::LocalTimeOfDay(holder->since);
  return fmt::format("{} is {} by {}, pid {}{}{}", address, Doing(holder->command), who, holder->pid,
                     since.empty() ? "" : ", since " + since, inScope);
}

EUnitLock CUnitLock::Take(std::uint32_t address, const std::string& program, ECommand command, const std::string& unit,
                          std::string& why) {
  const std::string scope = LockScope();
  // Checked before the lock is tried, so a bad scope is reported by name and not as a system
  // error.
  if (!ScopeIsPrintable(scope)) {
    why = fmt::format("the station's lock for {} cannot be taken: its scope {} is not printable ASCII; nothing was sent",
                      LockName(address), Shown(scope));
    return EUnitLock::Failed;
  }
  CLockHolder me;
  me.pid = platform::ProcessId();
  me.program = program;
  me.command = CommandName(command);
  me.unit = unit;
  me.user = platform::UserName();
  me.since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string error;
  // The record goes in with the attempt, so a run that finds the lock busy can read who has it.
  switch (m_lock.TryLock(scope, LockName(address), HolderRecord(me), error)) {
    case platform::ELockResult::Taken: return EUnitLock::Taken;
    case platform::ELockResult::Busy:
      // The holder is asked for only after the attempt failed; where nothing can be learnt of it,
      // BusyText falls back to its general words.
      why = BusyText(LockName(address), HolderFrom(m_lock.Holder())) + "; nothing was sent";
      return EUnitLock::Busy;
    case platform::ELockResult::Failed: break;
  }
  why = fmt::format("the station's lock for {} cannot be taken ({}); nothing was sent", LockName(address), error);
  return EUnitLock::Failed;
}

std::function<std::unique_ptr<CUnitHold>(const CTarget& target, CUnitRefusal& refusal)> UnitClaim(ECommand command,
                                                                                                 std::string program) {
  // The program name is moved into the function returned, which can therefore outlive this call. A
  // null result alone does not mean refused: the caller has to look at the refusal as well.
  return [command, program = std::move(program)](const CTarget& target, CUnitRefusal& refusal) -> std::unique_ptr<CUnitHold> {
    // Info takes no lock, so it never keeps another run out. It returns null either way, and the
    // refusal is filled in only where the lock is held.
    if (command == ECommand::Info) {
      bool held = false;
      const auto holder = LockHolderNow(target.address, held);
      if (held) refusal = {BusyText(LockName(target.address), holder) + "; nothing was sent", ERunOutcome::Busy};
      return nullptr;
    }
    auto lock = std::make_unique<CUnitLock>();
    std::string why;
    switch (lock->Take(target.address, program, command, target.unit, why)) {
      // The caller now owns the lock through the pointer; on the other paths the lock object is
      // destroyed on return.
      case EUnitLock::Taken: return lock;
      case EUnitLock::Busy: refusal = {why, ERunOutcome::Busy}; return nullptr;
      case EUnitLock::Failed: break;
    }
    refusal = {why, ERunOutcome::LocalFailure};
    return nullptr;
  };
}

std::optional<CLockHolder> LockHolderNow(std::uint32_t address, bool& held) {
  platform::CLockPeer peer;
  std::string error;
  // Any state but Held counts as not held, a failed look included, and the error is dropped. The
  // flag is needed beside the result because an empty holder can mean either a free lock or one
  // held by a run that cannot be described.
  held = platform::CStationLock::Peek(LockScope(), LockName(address), peer, error) == platform::ELockState::Held;
  return held ? HolderFrom(peer) : std::nullopt;
}

}  // namespace flashgate
