// SPDX-License-Identifier: Apache-2.0
#include "platform/station_lock.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/file_lock.h"
#include "platform/utf8.h"

namespace flashgate::platform {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Every user may add files under ProgramData, and read those of the others.
std::string Folder() {
  if (const std::string chosen = Environment("FLASHGATE_LOCK_DIR"); !chosen.empty()) return chosen;
  const std::string data = Environment("ProgramData");
  return (data.empty() ? std::string("C:\\ProgramData") : data) + "\\Flashgate\\locks";
}

std::string PathOf(const std::string& scope, const std::string& name) {
  const std::string file = (scope.empty() ? std::string() : scope + "-") + name + ".lock";
  return PathToUtf8(PathFromUtf8(Folder()) / PathFromUtf8(file));
}

}  // namespace

struct CStationLock::CHeld {
  CFileLock file;
};

CStationLock::CStationLock() = default;
CStationLock::~CStationLock() = default;
CStationLock::CStationLock(CStationLock&& other) noexcept = default;
CStationLock& CStationLock::operator=(CStationLock&& other) noexcept = default;

bool CStationLock::IsHeld() const { return m_held != nullptr; }
void CStationLock::Release() { m_held.reset(); }

std::string CStationLock::Place(const std::string& scope, const std::string& name) { return PathOf(scope, name); }

ELockResult CStationLock::TryLock(const std::string& scope, const std::string& name, const std::string& record,
                                  std::string& error) {
  Release();
  m_holder = {};
  if (!MakeSharedFolder(Folder(), error)) return ELockResult::Failed;
  auto held = std::make_unique<CHeld>();
  const ELockResult result = held->file.TryLock(PathOf(scope, name), error);
  if (result == ELockResult::Busy) {
    m_holder.record = held->file.HolderText();
    m_holder.answered = !m_holder.record.empty();
  }
  if (result != ELockResult::Taken) return result;
  // A file another user made and kept to themselves still locks; its text stays theirs.
  held->file.WriteText(record.substr(0, kMaxRecord));
  m_held = std::move(held);
  return result;
}

ELockState CStationLock::Peek(const std::string& scope, const std::string& name, CLockPeer& holder, std::string& error) {
  holder = {};
  const ELockState state = CFileLock::Peek(PathOf(scope, name), holder.record, error);
  holder.answered = !holder.record.empty();
  return state;
}

}  // namespace flashgate::platform
