// SPDX-License-Identifier: Apache-2.0
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace flashgate::platform {
namespace {

// Reads one regular file through a descriptor kept in m_handle. Open runs fstat on the descriptor
// it already holds, so the type and size it checks belong to the very file Read will use, and it
// stores the handle only once those checks pass. Read moves m_read towards m_size; Close zeroes
// both, and a Read after that succeeds with 0 bytes.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool CFileReader::Open(const std::string& path, std::size_t maxBytes, std::string& error) {
  Close();
  m_path = path;
  // O_NONBLOCK: opening a FIFO with no writer must not hang before it can be refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Set on success too, which clears what an earlier attempt left; errno is tested first, before
  // another call can change it.
  m_localFailure = fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM);
  if (fd < 0) {
    error = fmt::format("cannot open {}: {}", path, std::strerror(errno));
    return false;
  }
  struct stat info {};
  std::string refusal;
  if (::fstat(fd, &info) != 0) {
    refusal = fmt::format("cannot read {}: {}", path, std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    refusal = fmt::format("cannot read {}: it is {}, not a firmware file", path, KindOf(info.st_mode));
  } else if (static_cast<std::size_t>(info.st_size) > maxBytes) {
    refusal = fmt::format("cannot read {}: {} bytes is larger than any firmware file for this device (at most {})",
                          path, info.st_size, maxBytes);
  }
  if (!refusal.empty()) {
    ::close(fd);
    error = refusal;
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  m_handle = fd;
  m_size = static_cast<std::size_t>(info.st_size);
  m_read = 0;
  return true;
}

bool CFileReader::Read(char* into, std::size_t capacity, std::size_t& got, std::string& error) {
  got = 0;
  // m_read never passes m_size, so the subtraction cannot wrap. With m_size 10, m_read 8 and
  // capacity 4, wanted is 2; at the end it is 0 and the loop is skipped.
  const std::size_t wanted = std::min(capacity, m_size - m_read);
  while (m_handle >= 0 && got < wanted) {
    const ssize_t count = ::read(static_cast<int>(m_handle), into + got, wanted - got);
    // A signal that arrives before any byte was read is no failure, so the same request is made
    // again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      m_localFailure = errno == ENOMEM;
      error = fmt::format("cannot read {}: {}", m_path, std::strerror(errno));
      return false;
    }
    // Lowering m_size to the point reached makes the next call want 0 bytes, so the end holds even
    // if the file grows again.
    if (count == 0) {
      m_size = m_read + got;  // cut short meanwhile: what it still holds is all there is
      break;
    }
    got += static_cast<std::size_t>(count);
  }
  m_read += got;
  return true;
}

void CFileReader::Close() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
  m_handle = -1;
  m_size = 0;
  m_read = 0;
}

}  // namespace flashgate::platform
