// SPDX-License-Identifier: Apache-2.0
// A lock on a file that every process of this computer sees, whichever user runs it, and that
// the system lets go of when its holder ends, however it ends: LockFileEx, for the Windows
// station lock (Linux needs no file: see station_lock.h). The file itself holds a line of text
// by its holder, for the others to read.
//
// The folder is shared by every user (sticky and writable by all), so nothing in it is
// trusted: a lock file is never followed through a link, must be a regular file, is opened
// without creating it where it exists (another user's file cannot be opened so in a sticky
// folder), is made only new and exclusive, and is never removed (removing it under a waiting
// process would let two hold "the" lock at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/station_lock.h"

namespace flashgate::platform {


class CFileLock {
 public:
  CFileLock() = default;
  ~CFileLock();
  CFileLock(CFileLock&& other) noexcept
      : m_handle(std::exchange(other.m_handle, -1)),
        m_held(std::exchange(other.m_held, false)),
        m_writable(other.m_writable),
        m_holderText(std::move(other.m_holderText)) {}
  CFileLock& operator=(CFileLock&& other) noexcept {
    if (this != &other) {
      Release();
      m_handle = std::exchange(other.m_handle, -1);
      m_held = std::exchange(other.m_held, false);
      m_writable = other.m_writable;
      m_holderText = std::move(other.m_holderText);
    }
    return *this;
  }
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;

  // Takes the lock of the file at path (UTF-8), making the file where it is missing (readable
  // and writable by all), without waiting. Busy: another process holds it; its text is in
  // HolderText(). Failed: error says why.
  ELockResult TryLock(const std::string& path, std::string& error);
  bool IsHeld() const { return m_held; }
  // While held: the text for the others; false where this user may not write the file.
  bool WriteText(const std::string& text);
  // What the holder wrote, at most kMaxText bytes, as read when TryLock found it busy.
  const std::string& HolderText() const { return m_holderText; }
  // Clears the text (where it may) and lets go.
  void Release();
  // Whether a process holds the lock of the file at path, and its text, without taking it. A
  // missing file is free.
  static ELockState Peek(const std::string& path, std::string& holderText, std::string& error);

  static constexpr std::size_t kMaxText = 512;

 private:
  void Close();
  std::string ReadText() const;

  std::intptr_t m_handle = -1;
  bool m_held = false;
  bool m_writable = false;
  std::string m_holderText;
};

// Makes the folder at path (UTF-8) where it is missing, with its parents, shared by every user.
// A folder that is there is taken as it is, unless it is not a folder (a link, a file).
bool MakeSharedFolder(const std::string& path, std::string& error);

}  // namespace flashgate::platform
