// SPDX-License-Identifier: Apache-2.0
// Large blocks straight from the system, with their pages present before they are written
// (and huge pages where the system allows them): mmap on POSIX, VirtualAlloc on Windows.
#pragma once

#include <cstddef>

namespace flashgate::platform {

// Empty when the system has no memory for it.
void* AllocatePages(std::size_t bytes);
void FreePages(void* block, std::size_t bytes);

}  // namespace flashgate::platform
