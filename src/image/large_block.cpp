// SPDX-License-Identifier: Apache-2.0
#include "image/large_block.h"

#include <sys/mman.h>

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
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // Asked before the pages exist, so the populate below can take huge ones; a system that
  // refuses either still gives ordinary pages.
  ::madvise(block, bytes, MADV_HUGEPAGE);
  ::madvise(block, bytes, MADV_POPULATE_WRITE);
  return block;
}

void FreeLargeBlock(void* block, std::size_t bytes) {
  if (!kMapped) return ::operator delete(block);
  ::munmap(block, bytes);
}

}  // namespace flashgate
