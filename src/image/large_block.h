// SPDX-License-Identifier: Apache-2.0
// Memory for the few large buffers of a load (the decoded records, the 5 MiB flash image). They
// are written once, end to end, right after they are taken, so they are mapped in one call with
// their pages already present, on huge pages where the system allows it: one fault per 4 KiB
// page would otherwise cost a whole-file load about a third of its time.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace flashgate {

inline constexpr std::size_t kLargeBlockBytes = 1024 * 1024;

// Throws std::bad_alloc when the system has no memory for it. present: as AllocatePages.
void* AllocateLargeBlock(std::size_t bytes, bool present = true);
void FreeLargeBlock(void* block, std::size_t bytes);

// An allocator that leaves new elements uninitialised (a decode buffer is sized once and then
// written, so zero-filling it first would only cost time), and takes large blocks as above.
template <typename T>
struct CLoadAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = CLoadAllocator<U>;
  };
  CLoadAllocator() = default;
  template <typename U>
  CLoadAllocator(const CLoadAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count * sizeof(T) < kLargeBlockBytes) return std::allocator<T>::allocate(count);
    // Sized for the most a text could hold and filled as it is read: only what is written is taken.
    return static_cast<T*>(AllocateLargeBlock(count * sizeof(T), false));
  }
  void deallocate(T* block, std::size_t count) noexcept {
    if (count * sizeof(T) < kLargeBlockBytes) return std::allocator<T>::deallocate(block, count);
    FreeLargeBlock(block, count * sizeof(T));
  }
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const CLoadAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace flashgate
