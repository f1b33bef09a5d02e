// SPDX-License-Identifier: Apache-2.0
// What CFileBytes does the same on every system: the buffer the file is read into (page_memory
// gives its pages) and letting it go.
#include <algorithm>
#include <new>

#include "platform/file_bytes.h"
#include "platform/page_memory.h"

namespace flashgate::platform {
namespace {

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
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(upTo - m_block), m_bytes) / kPageBytes * kPageBytes;
  if (end <= m_discarded) return;
  DiscardPages(m_block + m_discarded, end - m_discarded);
  m_discarded = end;
}

void CFileBytes::CBuffer::Free() {
  if (m_block != nullptr && m_pages) FreePages(m_block, m_bytes);
  if (m_block != nullptr && !m_pages) delete[] m_block;
  m_block = nullptr;
}

CFileBytes::~CFileBytes() { Release(); }

void CFileBytes::Release() {
  m_data = nullptr;
  m_size = 0;
  m_bytes.Free();
}

}  // namespace flashgate::platform
