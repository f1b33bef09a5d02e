// SPDX-License-Identifier: Apache-2.0
// The same on every system: the file is opened and read by CFileReader, into a buffer whose
// pages page_memory gives.
#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "platform/file_bytes.h"
#include "platform/file_reader.h"
#include "platform/page_memory.h"

namespace flashgate::platform {
namespace {

// Loads a file through CFileReader into a buffer the object owns. Open drops the earlier content,
// sizes the buffer from the opened file, fills it in as many reads as it takes, and sets m_data
// last, so a failed Open leaves it null. The buffer remembers whether it holds pages or a heap
// array, which decides how it is freed and whether parts can be given back early.
constexpr std::size_t kLargeFileBytes = 1024 * 1024;

}  // namespace

bool CFileBytes::CBuffer::Allocate(std::size_t bytes) {
  Free();
  m_pages = kMappedPages && bytes >= kLargeFileBytes;
  m_block = m_pages ? static_cast<char*>(AllocatePages(bytes)) : new (std::nothrow) char[std::max<std::size_t>(bytes, 1)];
  m_bytes = bytes;
  m_discarded = 0;
  return m_block != nullptr;
}

void CFileBytes::CBuffer::DiscardBefore(const char* upTo) {
  if (!m_pages || m_block == nullptr || upTo <= m_block) return;
  // Rounded down, so the page that holds upTo stays: with 4,096-byte pages, an upTo 10,000 bytes
  // in gives an end of 8,192.
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(upTo - m_block), m_bytes) / kPageBytes * kPageBytes;
  if (end <= m_discarded) return;
  DiscardPages(m_block + m_discarded, end - m_discarded);
  m_discarded = end;
}

void CFileBytes::CBuffer::Free() {
  if (m_block != nullptr && m_pages) FreePages(m_block, m_bytes);
  if (m_block != nullptr && !m_pages) delete[] m_block;
  // Makes a second Free harmless, as when the destructor follows Release.
  m_block = nullptr;
}

CFileBytes::~CFileBytes() { Release(); }

bool CFileBytes::Open(const std::string& path, std::size_t maxBytes, std::string& error) {
  Release();
  CFileReader reader;
  const bool opened = reader.Open(path, maxBytes, error);
  m_localFailure = reader.LocalFailure();
  if (!opened) return false;
  const std::size_t size = reader.Size();
  // An empty file is a success without a buffer: Data() stays null and Size() 0.
  if (size == 0) return true;
  if (!m_bytes.Allocate(size)) {
    m_localFailure = true;
    error = fmt::format("cannot read {}: not enough memory", path);
    return false;
  }
  while (m_size < size) {
    std::size_t got = 0;
    if (!reader.Read(m_bytes.Data() + m_size, size - m_size, got, error)) {
      m_localFailure = reader.LocalFailure();
      Release();
      return false;
    }
    if (got == 0) break;  // cut short meanwhile: its check finds it ends early
    m_size += got;
  }
  m_data = m_bytes.Data();
  return true;
}

void CFileBytes::Release() {
  m_data = nullptr;
  m_size = 0;
  m_bytes.Free();
}

}  // namespace flashgate::platform
