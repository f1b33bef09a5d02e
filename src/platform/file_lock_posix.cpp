// SPDX-License-Identifier: Apache-2.0
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/system_error.h"

namespace flashgate::platform {
namespace {

constexpr mode_t kEveryone = 0666;
constexpr mode_t kSharedFolder = 01777;  // sticky: a user may remove only what is theirs

// Opens the lock file that is there, or makes it; -1 with errno set when neither works.
int OpenLockFile(const std::string& path, bool& writable) {
  // Two processes may find it missing at once: the one that loses the O_EXCL race opens the
  // winner's file. A few turns at most, since nothing removes a lock file.
  for (int attempt = 0; attempt < 4; ++attempt) {
    writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) {
      // Made by another user who kept it to themselves: a lock needs no more than reading.
      writable = false;
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kEveryone);
    if (fd >= 0) {
      // Whatever this user's umask: every user's runs must be able to take it and say who holds it.
      ::fchmod(fd, kEveryone);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EAGAIN;
  return -1;
}

std::string ReadFrom(int fd, std::size_t maxBytes) {
  std::string text(maxBytes, '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// Whether /proc/locks lists a flock on the file (device and inode): empty where it cannot be read.
std::optional<bool> ListedAsLocked(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  const std::string wanted =
      fmt::format("{:02x}:{:02x}:{}", major(file.st_dev), minor(file.st_dev), static_cast<unsigned long>(file.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:1234 0 EOF"; a waiter's line has "->", and we never wait.
    std::istringstream fields(line);
    std::string id, type, mode, access, pid, where;
    if (!(fields >> id >> type >> mode >> access >> pid >> where)) continue;
    if (type == "FLOCK" && where == wanted) return true;
  }
  return false;
}

}  // namespace

CFileLock::~CFileLock() { Release(); }

ELockResult CFileLock::TryLock(const std::string& path, std::string& error) {
  Release();
  m_holderText.clear();
  const int fd = OpenLockFile(path, m_writable);
  if (fd < 0) {
    error = errno == ELOOP ? fmt::format("{} is a link, not a lock file", path)
                           : fmt::format("cannot open {}: {}", path, ErrorText(errno));
    return ELockResult::Failed;
  }
  m_handle = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = fmt::format("{} is not a regular file, so it cannot be a lock file", path);
    Close();
    return ELockResult::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    m_held = true;
    return ELockResult::Taken;
  }
  const int code = errno;
  if (code == EWOULDBLOCK) m_holderText = ReadText();
  Close();
  if (code == EWOULDBLOCK) return ELockResult::Busy;
  error = fmt::format("cannot lock {}: {}", path, ErrorText(code));
  return ELockResult::Failed;
}

bool CFileLock::WriteText(const std::string& text) {
  if (!m_held || !m_writable) return false;
  if (::ftruncate(static_cast<int>(m_handle), 0) != 0) return false;
  const std::string shown = text.substr(0, kMaxText);
  return ::pwrite(static_cast<int>(m_handle), shown.data(), shown.size(), 0) == static_cast<ssize_t>(shown.size());
}

std::string CFileLock::ReadText() const { return ReadFrom(static_cast<int>(m_handle), kMaxText); }

ELockState CFileLock::Peek(const std::string& path, std::string& holderText, std::string& error) {
  holderText.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ELockState::Free;
    error = fmt::format("cannot open {}: {}", path, ErrorText(errno));
    return ELockState::Failed;
  }
  struct stat info {};
  ELockState state = ELockState::Failed;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = fmt::format("{} is not a regular file, so it cannot be a lock file", path);
  } else if (const auto listed = ListedAsLocked(info)) {
    state = *listed ? ELockState::Held : ELockState::Free;
  } else if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    // Without /proc a shared lock is the look: it keeps nobody out but for this instant.
    ::flock(fd, LOCK_UN);
    state = ELockState::Free;
  } else {
    state = errno == EWOULDBLOCK ? ELockState::Held : ELockState::Failed;
    if (state == ELockState::Failed) error = fmt::format("cannot look at {}: {}", path, ErrorText(errno));
  }
  if (state == ELockState::Held) holderText = ReadFrom(fd, kMaxText);
  ::close(fd);
  return state;
}

void CFileLock::Release() {
  if (m_held && m_writable) {
    // What a later reader finds while nobody holds it is no one's; a file that cannot be
    // cleared is overwritten by its next holder.
    [[maybe_unused]] const bool cleared = ::ftruncate(static_cast<int>(m_handle), 0) == 0;
  }
  Close();
}

void CFileLock::Close() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));  // and with it the lock
  m_handle = -1;
  m_held = false;
}

bool MakeSharedFolder(const std::string& path, std::string& error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    error = fmt::format("{} is not a folder", path);
    return false;
  }
  std::error_code failure;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, failure);
  if (failure) {
    error = fmt::format("cannot make {}: {}", parent.string(), failure.message());
    return false;
  }
  if (::mkdir(path.c_str(), kSharedFolder) != 0 && errno != EEXIST) {
    error = fmt::format("cannot make {}: {}", path, ErrorText(errno));
    return false;
  }
  // The umask took bits away; only the one who made it may give them back, and only now.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = fmt::format("{} is not a folder", path);
    return false;
  }
  if (info.st_uid == ::geteuid()) ::chmod(path.c_str(), kSharedFolder);
  return true;
}

}  // namespace flashgate::platform
