// SPDX-License-Identifier: Apache-2.0
#include "platform/file_bytes.h"

#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/system_error.h"
#include "platform/utf8.h"

namespace flashgate::platform {
namespace {

// Opens a file by its UTF-8 path, refuses anything that is not a disk file or exceeds maxBytes,
// and reads the rest into m_bytes. Once the handle is open, failures meet at one exit that closes
// it, reports and releases; only a failed allocation leaves on its own. m_size grows as bytes
// arrive, while m_data is set on success alone.
const char* KindOf(DWORD type) {
  if (type == FILE_TYPE_PIPE) return "a pipe";
  if (type == FILE_TYPE_CHAR) return "a character device";
  return "not a regular file";
}

}  // namespace

bool CFileBytes::Open(const std::string& path, std::size_t maxBytes, std::string& error) {
  Release();
  m_localFailure = false;
  const std::wstring wide = ToWide(path);
  // Asked first because CreateFileW, opened without backup semantics, fails on a directory with a
  // general error. Where the attributes cannot be read, the open below goes ahead and supplies the
  // reason.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = fmt::format("cannot read {}: it is a directory, not a firmware file", path);
    return false;
  }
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
  const char* failure = nullptr;
  std::string refusal;
  if (type != FILE_TYPE_DISK) {
    refusal = fmt::format("cannot read {}: it is {}, not a firmware file", path, KindOf(type));
  } else if (!::GetFileSizeEx(file, &size)) {
    failure = "read";
  } else if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    refusal = fmt::format("cannot read {}: {} bytes is larger than any firmware file for this device (at most {})",
                        path, size.QuadPart, maxBytes);
  } else {
    const auto wanted = static_cast<std::size_t>(size.QuadPart);
    if (!m_bytes.Allocate(wanted)) {
      ::CloseHandle(file);
      m_localFailure = true;
      error = fmt::format("cannot read {}: not enough memory", path);
      return false;
    }
    // A file cut short meanwhile gives what it still holds; its check then finds it ends early.
    while (m_size < wanted) {
      DWORD got = 0;
      // ReadFile takes a 32-bit count, so one request is capped at 1 GiB: 2.5 GiB would be asked
      // for as 1, 1 and 0.5.
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(wanted - m_size, 1u << 30));
      if (!::ReadFile(file, m_bytes.Data() + m_size, ask, &got, nullptr)) {
        failure = "read";
        break;
      }
      if (got == 0) break;
      m_size += got;
    }
  }
  // The error text is taken before CloseHandle, which could replace the thread's last error.
  if (failure != nullptr) refusal = fmt::format("cannot read {}: {}", path, ErrorText(static_cast<int>(::GetLastError())));
  ::CloseHandle(file);
  if (!refusal.empty()) {
    error = refusal;
    // Drops the bytes of a read that failed midway and sets m_size back to 0.
    Release();
    return false;
  }
  m_data = m_bytes.Data();
  return true;
}

}  // namespace flashgate::platform
