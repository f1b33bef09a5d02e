// SPDX-License-Identifier: Apache-2.0
#include "platform/page_memory.h"

#include <windows.h>

namespace flashgate::platform {

void* AllocatePages(std::size_t bytes, bool) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void FreePages(void* block, std::size_t) { ::VirtualFree(block, 0, MEM_RELEASE); }

// Decommitted, not reset: a read of them would be a fault of this program, and stops it here.
void DiscardPages(void* block, std::size_t bytes) { ::VirtualFree(block, bytes, MEM_DECOMMIT); }

}  // namespace flashgate::platform
