// SPDX-License-Identifier: Apache-2.0
// Test: threads
#include "protocol/notify_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace flashgate {
namespace {

using namespace std::chrono_literals;

// Poster and reader run concurrently, so a wait may find the queue empty or already filled; the
// numbers must arrive unbroken either way.
TEST(NotifyQueue, DeliversInOrderAcrossThreadsAndTimesOut) {
  CNotifyQueue queue;
  std::thread poster([&] {
    // 200 values stay below 256, so the byte casts keep every number distinct.
    for (std::uint32_t i = 0; i < 200; ++i) queue.Post({WM_LOADER_REPLY, CCommandCode(static_cast<std::uint8_t>(i)), {static_cast<std::uint8_t>(i)}});
  });
  for (std::uint32_t i = 0; i < 200; ++i) {
    const auto notification = queue.Wait(2s);
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->code, i);
    EXPECT_EQ(notification->payload.at(0), static_cast<std::uint8_t>(i));
  }
  poster.join();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.Wait(30ms));
  // Only a lower bound, with 5 ms of slack: a busy machine may wake the wait late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
}

}  // namespace
}  // namespace flashgate
