// SPDX-License-Identifier: Apache-2.0
// The bytes of a firmware file on disk, read-only for as long as the object lives. Only
// a regular file is read: a directory, FIFO, device or socket is refused by name, and so is a
// file larger than any firmware of this device could be, before a byte of it is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_bytes.h"

namespace flashgate {

// Far above the largest Intel HEX text of a 5 MiB image (about 14.4 MB).
inline constexpr std::size_t kMaxFirmwareFileBytes = 256u * 1024 * 1024;

class CFileText {
 public:
  CFileText() = default;
  CFileText(const CFileText&) = delete;
  CFileText& operator=(const CFileText&) = delete;

  // False with error naming the path and the reason.
  bool Open(const std::string& path, std::string& error, std::size_t maxBytes = kMaxFirmwareFileBytes);
  std::string_view Text() const { return {m_file.Data(), m_file.Size()}; }
  // Gives the text's memory back now: a load that has checked it needs it no more.
  void Release() { m_file.Release(); }
  // Gives back the memory of the text before upTo, which is not to be read again.
  void ReleaseBefore(const char* upTo) { m_file.ReleaseBefore(upTo); }
  // The last Open failed for want of descriptors or memory here, not because of the file.
  bool LocalFailure() const { return m_file.LocalFailure(); }

 private:
  platform::CFileBytes m_file;
};

}  // namespace flashgate
