// SPDX-License-Identifier: Apache-2.0
#include "platform/file_lock.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/system_error.h"
#include "platform/utf8.h"

namespace flashgate::platform {
namespace {

// The lock covers one byte far beyond any text, so the text stays readable by the others
// (Windows locks are mandatory: a locked range cannot be read).
OVERLAPPED LockedRange() {
  OVERLAPPED range{};
  range.Offset = 0;
  range.OffsetHigh = 1;
  return range;
}

HANDLE OpenLockFile(const std::wstring& path, bool& writable) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Never through a reparse point (a link): the file itself is the lock.
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  writable = true;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS, kFlags, nullptr);
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // Another user's file in a folder every user may add to: reading is enough for a lock.
    writable = false;
    file = ::CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
  }
  return file;
}

}  // namespace

CFileLock::~CFileLock() { Release(); }

ELockResult CFileLock::TryLock(const std::string& path, std::string& error) {
  Release();
  m_holderText.clear();
  HANDLE file = OpenLockFile(ToWide(path), m_writable);
  if (file == INVALID_HANDLE_VALUE) {
    error = fmt::format("cannot open {}: {}", path, ErrorText(static_cast<int>(::GetLastError())));
    return ELockResult::Failed;
  }
  m_handle = reinterpret_cast<std::intptr_t>(file);
  if (::GetFileType(file) != FILE_TYPE_DISK || (::GetFileAttributesW(ToWide(path).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = fmt::format("{} is not a regular file, so it cannot be a lock file", path);
    Close();
    return ELockResult::Failed;
  }
  OVERLAPPED range = LockedRange();
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    m_held = true;
    return ELockResult::Taken;
  }
  const DWORD code = ::GetLastError();
  const bool busy = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
  if (busy) m_holderText = ReadText();
  Close();
  if (busy) return ELockResult::Busy;
  error = fmt::format("cannot lock {}: {}", path, ErrorText(static_cast<int>(code)));
  return ELockResult::Failed;
}

bool CFileLock::WriteText(const std::string& text) {
  if (!m_held || !m_writable) return false;
  HANDLE file = reinterpret_cast<HANDLE>(m_handle);
  const std::string shown = text.substr(0, kMaxText);
  LARGE_INTEGER start{};
  DWORD written = 0;
  return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(file) &&
         ::WriteFile(file, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr) &&
         written == shown.size();
}

std::string CFileLock::ReadText() const {
  HANDLE file = reinterpret_cast<HANDLE>(m_handle);
  char buffer[kMaxText];
  DWORD got = 0;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
    return {};
  }
  return std::string(buffer, got);
}

ELockState CFileLock::Peek(const std::string& path, std::string& holderText, std::string& error) {
  holderText.clear();
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = ::CreateFileW(ToWide(path).c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ELockState::Free;
    error = fmt::format("cannot open {}: {}", path, ErrorText(static_cast<int>(code)));
    return ELockState::Failed;
  }
  // A shared lock of the instant is the look: Windows has no way to ask without one.
  OVERLAPPED range = LockedRange();
  ELockState state = ELockState::Free;
  if (::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    ::UnlockFileEx(file, 0, 1, 0, &range);
  } else {
    state = ELockState::Held;
    char buffer[kMaxText];
    DWORD got = 0;
    if (::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) holderText.assign(buffer, got);
  }
  ::CloseHandle(file);
  return state;
}

void CFileLock::Release() {
  if (m_held && m_writable) {
    // What a later reader finds while nobody holds it is no one's.
    LARGE_INTEGER start{};
    HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    if (::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
  }
  if (m_held) {
    OVERLAPPED range = LockedRange();
    ::UnlockFileEx(reinterpret_cast<HANDLE>(m_handle), 0, 1, 0, &range);
  }
  Close();
}

void CFileLock::Close() {
  if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  m_handle = -1;
  m_held = false;
}

bool MakeSharedFolder(const std::string& path, std::string& error) {
  const std::wstring wide = ToWide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    error = fmt::format("{} is not a folder", path);
    return false;
  }
  // Under ProgramData every user may add files, and read those of the others.
  std::error_code failure;
  std::filesystem::create_directories(PathFromUtf8(path), failure);
  if (failure) {
    error = fmt::format("cannot make {}: {}", path, failure.message());
    return false;
  }
  return true;
}

}  // namespace flashgate::platform
