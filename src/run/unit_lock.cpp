// SPDX-License-Identifier: Apache-2.0
#include "run/unit_lock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/station.h"
#include "platform/utf8.h"

namespace flashgate {
namespace {

// Takes, describes and looks up the lock file of one device address. Take prepares the folder,
// tries the lock without waiting and, once it has it, writes a record of key=value lines under
// this heading. A refused run parses that record, and BusyText makes a sentence of it. The lock
// alone decides whether a unit is free; the record only explains, so an unreadable one makes the
// message vaguer but does not lift the refusal.
constexpr const char* kRecordHead = "flashgate unit lock 1";
// Counts bytes of the input, not of the output: 64 escaped bytes take 256 characters before the
// dots.
constexpr std::size_t kShownField = 64;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Printable ASCII as it is; anything else as \xNN, so a record written by anyone cannot move a
// cursor or pass for another line.
std::string Escaped(const std::string& text) {
  std::string shown;
  for (const char c : text.substr(0, kShownField)) {
    // Where char is signed, a byte such as 0xE9 would be negative and compare wrongly.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a backslash typed into a field cannot pass for an escape
    // made here.
    shown += byte >= 0x20 && byte < 0x7F && byte != '\\' ? std::string(1, c) : fmt::format("\\x{:02X}", byte);
  }
  return text.size() > kShownField ? shown + "..." : shown;
}

// Returns only fixed words, so an unknown command from the record is not echoed by this part of
// the message.
const char* Doing(const std::string& command) {
  if (command == "program") return "being flashed";
  if (command == "verify") return "being verified";
  if (command == "reset") return "being reset";
  return "in use";
}

std::string Path(std::uint32_t address) {
  return platform::PathToUtf8(platform::PathFromUtf8(UnitLockFolder()) / (LockName(address) + ".lock"));
}

}  // namespace

std::string LockName(std::uint32_t address) {
  std::uint8_t octets[4] = {};
  std::memcpy(octets, &address, sizeof octets);
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

// Two runs exclude each other only if they arrive at the same folder, so FLASHGATE_LOCK_DIR has to
// be the same for every run on the computer.
std::string UnitLockFolder() {
  if (const std::string chosen = Environment("FLASHGATE_LOCK_DIR"); !chosen.empty()) return chosen;
#if defined(_WIN32)
  const std::string data = Environment("ProgramData");
  return (data.empty() ? std::string("C:\\ProgramData") : data) + "\\Flashgate\\locks";
#else
  std::error_code failure;
  // With the error_code form, a failed check does not throw and counts as no such folder.
  if (std::filesystem::is_directory("/run/lock", failure)) return "/run/lock/flashgate";
  return platform::PathToUtf8(std::filesystem::temp_directory_path(failure) / "flashgate-locks");
#endif
}

std::string HolderRecord(const CLockHolder& holder) {
  return fmt::format("{}\npid={}\nprogram={}\ncommand={}\nuser={}\nsince={}\n", kRecordHead, holder.pid, holder.program,
                     holder.command, holder.user, holder.since);
}

std::optional<CLockHolder> ParseHolderRecord(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  // The heading must match exactly. After it, lines without an equals sign and unknown keys are
  // skipped, missing keys keep their defaults, and the last of a repeated key wins.
  if (!std::getline(lines, line) || line != kRecordHead) return std::nullopt;
  CLockHolder holder;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    // The split is at the first equals sign, so a value may contain more of them.
    const std::string value = line.substr(equals + 1);
    try {
      // std::stoll throws for text that is no number and for one out of range; either rejects the
      // whole record.
      if (key == "pid") holder.pid = std::stoll(value);
      if (key == "since") holder.since = std::stoll(value);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (key == "program") holder.program = value;
    if (key == "command") holder.command = value;
    if (key == "user") holder.user = value;
  }
  return holder;
}

std::string BusyText(const std::string& address, const std::optional<CLockHolder>& holder) {
  if (!holder) return fmt::format("{} is in use by another Flashgate run on this computer", address);
  std::string who = fmt::format("{} {}", Escaped(holder->program), Escaped(holder->command));
  // The user is named only when it is someone other than the one reading the message.
  if (!holder->user.empty() && holder->user != platform::UserName()) who += fmt::format(" (user {})", Escaped(holder->user));
  const std::string since = platform::LocalTimeOfDay(holder->since);
  return fmt::format("{} is {} by {}, pid {}{}", address, Doing(holder->command), who, holder->pid,
                     since.empty() ? "" : ", since " + since);
}

EUnitLock CUnitLock::Take(std::uint32_t address, const std::string& program, ECommand command, std::string& why) {
  const std::string folder = UnitLockFolder();
  std::string error;
  // The folder has to exist before a lock file can be made in it.
  if (!platform::MakeSharedFolder(folder, error)) {
    why = fmt::format("the station's lock for {} cannot be taken ({}): set FLASHGATE_LOCK_DIR to a folder every user "
                      "of this computer can write; nothing was sent",
                      LockName(address), error);
    return EUnitLock::Failed;
  }
  switch (m_lock.TryLock(Path(address), error)) {
    case platform::ELockResult::Taken: {
      CLockHolder me;
      me.pid = platform::ProcessId();
      me.program = program;
      me.command = CommandName(command);
      me.user = platform::UserName();
      me.since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      // A file another user made and kept to themselves still locks; its text stays theirs.
      m_lock.WriteText(HolderRecord(me));
      return EUnitLock::Taken;
    }
    case platform::ELockResult::Busy:
      // If the record does not parse, BusyText falls back to its general sentence.
      why = BusyText(LockName(address), ParseHolderRecord(m_lock.HolderText())) + "; nothing was sent";
      return EUnitLock::Busy;
    case platform::ELockResult::Failed: break;
  }
  why = fmt::format("the station's lock for {} cannot be taken ({}); nothing was sent", LockName(address), error);
  return EUnitLock::Failed;
}

std::optional<CLockHolder> LockHolderNow(std::uint32_t address, bool& held) {
  std::string text;
  std::string error;
  // Any state but Held, including a failed look, counts as not held, and the text is then ignored.
  // With held true, an empty result means the record could not be parsed.
  held = platform::CFileLock::Peek(Path(address), text, error) == platform::ELockState::Held;
  return held ? ParseHolderRecord(text) : std::nullopt;
}

}  // namespace flashgate
