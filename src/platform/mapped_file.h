// SPDX-License-Identifier: Apache-2.0
// A file's bytes, read-only, for as long as the object lives: mapped on POSIX, read whole on
// Windows. Only a regular file is read: a directory, FIFO, device or socket is refused by name,
// and so is a file larger than the caller allows, before a byte of it is read. The reasons are
// the same words on both systems, with the system's own text where it gave one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace flashgate::platform {

class CMappedFile {
 public:
  CMappedFile() = default;
  ~CMappedFile();
  CMappedFile(const CMappedFile&) = delete;
  CMappedFile& operator=(const CMappedFile&) = delete;

  // path in UTF-8. False with error: "cannot open PATH: REASON", "cannot read PATH: it is a
  // directory, not a firmware file", "... larger than any firmware file ...".
  bool Open(const std::string& path, std::size_t maxBytes, std::string& error);
  const char* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }
  // The last Open failed for want of descriptors or memory here, not because of the file.
  bool LocalFailure() const { return m_localFailure; }

 private:
  void Release();

  const char* m_data = nullptr;
  std::size_t m_size = 0;
  bool m_mapped = false;
  std::vector<char> m_bytes;  // where the file was read rather than mapped
  bool m_localFailure = false;
};

}  // namespace flashgate::platform
