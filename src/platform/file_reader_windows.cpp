// SPDX-License-Identifier: Apache-2.0
#include "platform/file_reader.h"

#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/system_error.h"
#include "platform/utf8.h"

namespace flashgate::platform {
namespace {

// Reads one regular file through a Win32 handle kept as an integer in m_handle, where -1 stands
// for none. Open turns away directories by their attributes, then checks type and size on the
// opened handle, and fills the members only when nothing was refused. Read works from m_read up to
// the m_size found at opening, and Close returns the object to its empty state, from which Open
// may be called again.
const char* KindOf(DWORD type) {
  if (type == FILE_TYPE_PIPE) return "a pipe";
  if (type == FILE_TYPE_CHAR) return "a character device";
  return "not a regular file";
}

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool CFileReader::Open(const std::string& path, std::size_t maxBytes, std::string& error) {
  Close();
  m_path = path;
  m_localFailure = false;
  const std::wstring wide = ToWide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // Tested before opening because CreateFileW, without FILE_FLAG_BACKUP_SEMANTICS, fails on a
  // directory with a bare access error. A path whose attributes cannot be had goes on, so that
  // CreateFileW supplies the reason.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = fmt::format("cannot read {}: it is a directory, not a firmware file", path);
    return false;
  }
  // Other programs may go on reading and writing the file, but without FILE_SHARE_DELETE they
  // cannot delete or rename it while it is open here.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    m_localFailure = code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NOT_ENOUGH_MEMORY;
    error = fmt::format("cannot open {}: {}", path, ErrorText(static_cast<int>(code)));
    return false;
  }
  const DWORD type = ::GetFileType(file);
  LARGE_INTEGER size{};
  std::string refusal;
  // The type comes first: a pipe or console has no file size to ask for.
  if (type != FILE_TYPE_DISK) {
    refusal = fmt::format("cannot read {}: it is {}, not a firmware file", path, KindOf(type));
  } else if (!::GetFileSizeEx(file, &size)) {
    refusal = fmt::format("cannot read {}: {}", path, ErrorText(static_cast<int>(::GetLastError())));
  } else if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    refusal = fmt::format("cannot read {}: {} bytes is larger than any firmware file for this device (at most {})",
                          path, size.QuadPart, maxBytes);
  }
  // The one exit for all three refusals. m_handle is not set yet, so Close would not free this
  // handle and it must be closed here.
  if (!refusal.empty()) {
    ::CloseHandle(file);
    error = refusal;
    return false;
  }
  m_handle = reinterpret_cast<std::intptr_t>(file);
  m_size = static_cast<std::size_t>(size.QuadPart);
  m_read = 0;
  return true;
}

bool CFileReader::Read(char* into, std::size_t capacity, std::size_t& got, std::string& error) {
  got = 0;
  // Cannot wrap, as m_read stays at or below m_size; after Close both are 0 and nothing is wanted.
  const std::size_t wanted = std::min(capacity, m_size - m_read);
  while (m_handle != -1 && got < wanted) {
    DWORD count = 0;
    // ReadFile takes a 32-bit count, so a larger request is split: 2.5 GiB is asked for as 1 GiB,
    // 1 GiB and 0.5 GiB when each pass is filled.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(wanted - got, 1u << 30));
    if (!::ReadFile(Handle(m_handle), into + got, ask, &count, nullptr)) {
      const DWORD code = ::GetLastError();
      m_localFailure = code == ERROR_NOT_ENOUGH_MEMORY;
      error = fmt::format("cannot read {}: {}", m_path, ErrorText(static_cast<int>(code)));
      return false;
    }
    if (count == 0) {
      m_size = m_read + got;  // cut short meanwhile: what it still holds is all there is
      break;
    }
    got += count;
  }
  m_read += got;
  return true;
}

void CFileReader::Close() {
  if (m_handle != -1) ::CloseHandle(Handle(m_handle));
  m_handle = -1;
  m_size = 0;
  m_read = 0;
}

}  // namespace flashgate::platform
