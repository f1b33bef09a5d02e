// SPDX-License-Identifier: Apache-2.0
// Large blocks straight from the system, with their pages present before they are written
// (and huge pages where the system allows them): mmap on POSIX, VirtualAlloc on Windows.
#pragma once

#include <cstddef>

namespace flashgate::platform {

// Under AddressSanitizer large buffers come from the heap like any other, so an overrun is
// caught there rather than landing in a mapping of its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMappedPages = false;
#elif defined(__has_feature)
inline constexpr bool kMappedPages = !__has_feature(address_sanitizer);
#else
inline constexpr bool kMappedPages = true;
#endif

// Empty when the system has no memory for it. present: the pages exist before the call returns,
// for a block written end to end at once; else each comes when first written, for one filled
// bit by bit that should take only what it holds so far.
void* AllocatePages(std::size_t bytes, bool present = true);
void FreePages(void* block, std::size_t bytes);
// Gives back the pages of [block, block + bytes) (whole pages; bytes a multiple of kPageBytes)
// while the rest of the mapping stays: they are not to be read again.
inline constexpr std::size_t kPageBytes = 4096;
void DiscardPages(void* block, std::size_t bytes);

}  // namespace flashgate::platform
