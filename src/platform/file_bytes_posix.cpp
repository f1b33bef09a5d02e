// SPDX-License-Identifier: Apache-2.0
#include "platform/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace flashgate::platform {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The size fstat gave; a file cut short meanwhile gives what it still holds (its check then
// finds it ends early), one grown meanwhile no more than that size.
bool ReadWhole(int fd, std::size_t size, CFileBytes::CBuffer& bytes, std::size_t& done) {
  errno = 0;
  if (!bytes.Allocate(size)) {
    errno = ENOMEM;
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes.Data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool CFileBytes::Open(const std::string& path, std::size_t maxBytes, std::string& error) {
  Release();
  // O_NONBLOCK: opening a FIFO with no writer must not hang before it can be refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  m_localFailure = fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM);
  if (fd < 0) {
    error = fmt::format("cannot open {}: {}", path, std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = fmt::format("cannot read {}: {}", path, std::strerror(errno));
    ::close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = fmt::format("cannot read {}: it is {}, not a firmware file", path, KindOf(info.st_mode));
    ::close(fd);
    return false;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size > maxBytes) {
    error = fmt::format("cannot read {}: {} bytes is larger than any firmware file for this device (at most {})",
                        path, size, maxBytes);
    ::close(fd);
    return false;
  }
  if (size > 0 && !ReadWhole(fd, size, m_bytes, m_size)) {
    const int code = errno;
    m_localFailure = code == ENOMEM;
    error = fmt::format("cannot read {}: {}", path, std::strerror(code));
    Release();
    ::close(fd);
    return false;
  }
  m_data = m_bytes.Data();
  ::close(fd);
  return true;
}

}  // namespace flashgate::platform
