// SPDX-License-Identifier: Apache-2.0
// A firmware file opened for reading, front to back. Only a regular file is opened: a
// directory, FIFO, device or socket is refused by name, and so is a file larger than the caller
// allows, before a byte of it is read. The reasons are the same words on both systems, with the
// system's own text where it gave one. Reads never give more than the size the file had when it
// was opened: a file that grows meanwhile is read as it was, one cut short gives what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flashgate::platform {

class CFileReader {
 public:
  CFileReader() = default;
  ~CFileReader() { Close(); }
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;

  // path in UTF-8. False with error: "cannot open PATH: REASON", "cannot read PATH: it is a
  // directory, not a firmware file", "... larger than any firmware file ...".
  bool Open(const std::string& path, std::size_t maxBytes, std::string& error);
  // The file's size when it was opened.
  std::size_t Size() const { return m_size; }
  // Up to capacity bytes; got 0 at the end. False with "cannot read PATH: REASON".
  bool Read(char* into, std::size_t capacity, std::size_t& got, std::string& error);
  void Close();
  // The last Open or Read failed for want of descriptors or memory here, not because of the file.
  bool LocalFailure() const { return m_localFailure; }

 private:
  std::intptr_t m_handle = -1;
  std::string m_path;
  std::size_t m_size = 0;
  std::size_t m_read = 0;
  bool m_localFailure = false;
};

}  // namespace flashgate::platform
