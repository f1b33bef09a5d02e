// SPDX-License-Identifier: Apache-2.0
#include "platform/page_memory.h"

#include <windows.h>

namespace flashgate::platform {

void* AllocatePages(std::size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void FreePages(void* block, std::size_t) { ::VirtualFree(block, 0, MEM_RELEASE); }

}  // namespace flashgate::platform
