// SPDX-License-Identifier: Apache-2.0
#include "image/large_block.h"

#include "platform/page_memory.h"

namespace flashgate {
// Takes memory from the page layer or from operator new, as kMappedPages decides, and reports
// exhaustion as std::bad_alloc either way.
void* AllocateLargeBlock(std::size_t bytes, bool present) {
  if (!platform::kMappedPages) return ::operator new(bytes);
  void* block = platform::AllocatePages(bytes, present);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Tests the same constant as AllocateLargeBlock, so each block returns to its source.
void FreeLargeBlock(void* block, std::size_t bytes) {
  if (!platform::kMappedPages) return ::operator delete(block);
  platform::FreePages(block, bytes);
}

}  // namespace flashgate
