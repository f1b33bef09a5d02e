// SPDX-License-Identifier: Apache-2.0
#include "image/large_block.h"

#include "platform/page_memory.h"

namespace flashgate {
namespace {

// Under AddressSanitizer these come from the heap like any other buffer, so an overrun of the
// decode buffer is caught there rather than landing in a mapping of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapped = false;
#elif defined(__has_feature)
constexpr bool kMapped = !__has_feature(address_sanitizer);
#else
constexpr bool kMapped = true;
#endif

}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
  if (!kMapped) return ::operator new(bytes);
  void* block = platform::AllocatePages(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void FreeLargeBlock(void* block, std::size_t bytes) {
  if (!kMapped) return ::operator delete(block);
  platform::FreePages(block, bytes);
}

}  // namespace flashgate
