// SPDX-License-Identifier: Apache-2.0
#include "platform/page_memory.h"

#include <sys/mman.h>

namespace flashgate::platform {

void* AllocatePages(std::size_t bytes, bool present) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Asked before the pages exist, so the populate below can take huge ones; a system that
  // refuses either still gives ordinary pages.
  ::madvise(block, bytes, MADV_HUGEPAGE);
  if (present) ::madvise(block, bytes, MADV_POPULATE_WRITE);
  return block;
}

void FreePages(void* block, std::size_t bytes) { ::munmap(block, bytes); }

void DiscardPages(void* block, std::size_t bytes) { ::madvise(block, bytes, MADV_DONTNEED); }

}  // namespace flashgate::platform
