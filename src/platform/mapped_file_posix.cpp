// SPDX-License-Identifier: Apache-2.0
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace flashgate::platform {
namespace {

// Maps a whole regular file into memory, read-only. Open drops any earlier mapping, checks type
// and size on the open descriptor, then maps it and closes the descriptor on every path, since a
// mapping outlives the descriptor it was made from. Release undoes the mapping, both for the next
// Open and for the destructor, so pointers from Data() are good only until then.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

CMappedFile::~CMappedFile() { Release(); }

void CMappedFile::Release() {
  // munmap needs the address and length of the mapping, so it runs before they are reset. m_mapped
  // guards it: an empty file leaves nothing to unmap.
  if (m_mapped) ::munmap(const_cast<char*>(m_data), m_size);
  m_mapped = false;
  m_data = nullptr;
  m_size = 0;
  m_bytes.clear();
}

bool CMappedFile::Open(const std::string& path, std::size_t maxBytes, std::string& error) {
  Release();
  // O_NONBLOCK: opening a FIFO with no writer must not hang before it can be refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Also clears the flag when the open succeeds; a mapping that fails for lack of memory can still
  // set it below.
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
  // mmap rejects a length of 0, so an empty file skips it and Open succeeds with Data() null and
  // Size() 0.
  if (size > 0) {
    // Mapped rather than read into a buffer: nothing is zero-filled or copied before checking.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
      // errno is used up here, before close can overwrite it.
      m_localFailure = errno == ENOMEM;
      error = fmt::format("cannot read {}: {}", path, std::strerror(errno));
      ::close(fd);
      return false;
    }
    ::madvise(map, size, MADV_SEQUENTIAL);
    m_data = static_cast<const char*>(map);
    m_size = size;
    m_mapped = true;
  }
  ::close(fd);
  return true;
}

}  // namespace flashgate::platform
