// SPDX-License-Identifier: Apache-2.0
// What the platform layer promises, on whichever system it is built for: the same words for the
// same failures, UTF-8 paths, a socket whose wait another thread can cut short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/byte_order.h"
#include "platform/station.h"
#include "platform/station_lock.h"
#include "platform/file_bytes.h"
#include "platform/sha256_digest.h"
#include "platform/socket_waiter.h"
#include "platform/system_error.h"
#include "platform/udp_socket.h"
#include "platform/utf8.h"
#include "test_support.h"

namespace flashgate::platform {
namespace {

using namespace std::chrono_literals;

constexpr int kBlock = 14;

TEST(Platform, ReadsDottedAddressesAsTheCommandLineDoes) {
  EXPECT_EQ(ParseIpv4("127.0.14.1"), HostToNetwork32(0x7F000E01));
  for (const char* bad : {"", "127.0.14", "127.0.14.256", "1000.0.0.1", "127.0.14.1 ", "a.b.c.d", "127.0.14.1.5"}) {
    EXPECT_FALSE(ParseIpv4(bad)) << bad;
  }
  EXPECT_EQ(NetworkToHost16(HostToNetwork16(6232)), 6232);
}

// A lock is one holder's at a time, even two of one process; the refused one learns who holds
// it, a look takes nothing, a held lock moves with its owner, and a lock let go is free again.
TEST(Platform, AStationLockHasOneHolderAndTellsWhoItIs) {
  const std::string scope = "platform-test-" + std::to_string(ProcessId());
  const std::string name = "127.0.14.9";
  CLockPeer peer;
  std::string error;
  EXPECT_EQ(CStationLock::Peek(scope, name, peer, error), ELockState::Free) << "nobody holds it";
  CStationLock first;
  ASSERT_EQ(first.TryLock(scope, name, "holder 1\n", error), ELockResult::Taken) << error;
  CStationLock second;
  EXPECT_EQ(second.TryLock(scope, name, "holder 2\n", error), ELockResult::Busy);
  EXPECT_EQ(second.Holder().record, "holder 1\n");
  EXPECT_TRUE(second.Holder().answered);
#if !defined(_WIN32)
  EXPECT_TRUE(second.Holder().fromSystem);
  EXPECT_EQ(second.Holder().pid, ProcessId()) << "the kernel's pid, not the record's";
  EXPECT_EQ(second.Holder().user, UserName());
#endif
  EXPECT_EQ(CStationLock::Peek(scope, name, peer, error), ELockState::Held);
  EXPECT_EQ(peer.record, "holder 1\n");
  EXPECT_TRUE(first.IsHeld()) << "a look takes nothing from the holder";
  CStationLock moved = std::move(first);
  EXPECT_EQ(CStationLock::Peek(scope, name, peer, error), ELockState::Held);
  EXPECT_TRUE(peer.answered) << "a lock that moved still answers";
  EXPECT_EQ(CStationLock::Peek("other-" + scope, name, peer, error), ELockState::Free) << "another scope is apart";
  moved.Release();
  EXPECT_EQ(CStationLock::Peek(scope, name, peer, error), ELockState::Free);
  EXPECT_EQ(second.TryLock(scope, name, "holder 2\n", error), ELockResult::Taken) << error;
  EXPECT_EQ(CStationLock::Peek(scope, name, peer, error), ELockState::Held);
  EXPECT_EQ(peer.record, "holder 2\n");
}

// A name outside any one code page must open: a narrow ANSI path would lose it on Windows.
TEST(Platform, OpensAFileByItsUtf8NameAndRefusesAFolderInTheSameWords) {
  test::CTempDir dir;
  const std::string path = dir.Write("\xCF\x84\xCE\xB5\xCF\x83\xCF\x84-\xE5\x9B\xBA\xE4\xBB\xB6.hex", "abc");
  CFileBytes file;
  std::string error;
  ASSERT_TRUE(file.Open(path, 1024, error)) << error;
  EXPECT_EQ(std::string(file.Data(), file.Size()), "abc");
  const std::string folder = PathToUtf8(dir.Path());
  EXPECT_FALSE(file.Open(folder, 1024, error));
  EXPECT_EQ(error, "cannot read " + folder + ": it is a directory, not a firmware file");
  EXPECT_FALSE(file.Open(path, 2, error));
  EXPECT_EQ(error, "cannot read " + path + ": 3 bytes is larger than any firmware file for this device (at most 2)");
  EXPECT_FALSE(file.Open(folder + "/missing.hex", 1024, error));
  EXPECT_EQ(error.rfind("cannot open " + folder + "/missing.hex: ", 0), 0u) << error;
  EXPECT_GT(error.size(), ("cannot open " + folder + "/missing.hex: ").size()) << "the system's reason";
}

TEST(Platform, NamesAFailureInTheSystemsWords) {
  EXPECT_FALSE(ErrorText(2).empty());
  EXPECT_NE(ErrorText(2).back(), '\n');
}

TEST(Platform, HashesWithTheSystemsProvider) {
  const auto digest = Sha256Digest("abc");
  ASSERT_TRUE(digest);
  EXPECT_EQ((*digest)[0], 0xBA);
  EXPECT_EQ((*digest)[31], 0xAD);
}

// A datagram to a closed port comes back as ICMP port-unreachable; on Windows the next read
// would fail with it unless the socket was told not to report it. The peer takes a port the
// system chooses, never a fixed one: under Wine a bind to a loopback address is widened to all
// addresses, and would fail while any other program held that port.
TEST(Platform, ASocketSendsReceivesAndIgnoresUnreachableReports) {
  const std::uint32_t address = *ParseIpv4(test::LoopbackAddress(kBlock, 1));
  CUdpSocket peer;
  std::string error;
  ASSERT_TRUE(peer.Bind({address, 0}, error)) << error;
  const std::uint16_t peerPort = peer.LocalPort();
  ASSERT_NE(peerPort, 0);
  std::uint16_t closedPort = 0;
  {
    CUdpSocket gone;
    ASSERT_TRUE(gone.Bind({address, 0}, error)) << error;
    closedPort = gone.LocalPort();
  }
  CUdpSocket socket;
  ASSERT_TRUE(socket.Open(error)) << error;
  EXPECT_TRUE(socket.UnreachableReportsOff());
  const std::uint8_t hello[] = {1, 2, 3};
  int code = 0;
  EXPECT_EQ(socket.SendTo({address, closedPort}, hello, sizeof hello, code), 3) << "to a port nobody has now";
  EXPECT_EQ(socket.SendTo({address, peerPort}, hello, sizeof hello, code), 3);
  ASSERT_TRUE(WaitReadable(peer, 2000ms));
  std::uint8_t buffer[8] = {};
  CEndpoint from;
  EXPECT_EQ(peer.TryReceive(buffer, sizeof buffer, from), 3u);
  EXPECT_EQ(from.port, socket.LocalPort());
  const CEndpoint back = from;
  EXPECT_EQ(peer.SendTo(back, hello, 2, code), 2);
  CSocketWaiter waiter;
  ASSERT_TRUE(waiter.IsValid());
  const std::intptr_t sockets[] = {socket.Native()};
  bool readable = false;
  waiter.Wait(sockets, 2s, &readable);
  EXPECT_TRUE(readable);
  const auto got = socket.TryReceive(buffer, sizeof buffer, from);
  EXPECT_EQ(got, 2u) << "the reply, whatever the unreachable port said before it";
  EXPECT_FALSE(socket.TryReceive(buffer, sizeof buffer, from)) << "then nothing, without waiting";
  // Too large for the buffer: seen as such, never cut short.
  const std::uint8_t large[16] = {};
  peer.SendTo(back, large, sizeof large, code);
  ASSERT_TRUE(WaitReadable(socket, 2000ms));
  const auto oversize = socket.TryReceive(buffer, sizeof buffer, from);
  ASSERT_TRUE(oversize);
  EXPECT_GT(*oversize, sizeof buffer);
}

TEST(Platform, AWaitIsCutShortByAnotherThread) {
  CSocketWaiter waiter;
  ASSERT_TRUE(waiter.IsValid());
  CUdpSocket socket;
  std::string error;
  ASSERT_TRUE(socket.Open(error)) << error;
  const std::intptr_t sockets[] = {socket.Native()};
  bool readable = false;
  const auto started = std::chrono::steady_clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    waiter.Wake();
  });
  waiter.Wait(sockets, 10s, &readable);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // A wait with a short limit and nothing to read ends by itself.
  waiter.Wait(sockets, 20ms, &readable);
}

// The waiter keeps its timer armed from one wait to the next: a nearer deadline after a far one
// must still be kept, and no wake may be lost whatever the timer was set to when it came. Each
// wake here waits for the one before it to be seen, so a lost one leaves a 10 s wait to run out.
TEST(Platform, EveryWaitKeepsItsOwnDeadlineAndEveryWakeEndsOne) {
  CSocketWaiter waiter;
  ASSERT_TRUE(waiter.IsValid());
  const std::uint32_t address = *ParseIpv4(test::LoopbackAddress(kBlock, 2));
  CUdpSocket socket;
  CUdpSocket peer;
  std::string error;
  ASSERT_TRUE(socket.Bind({address, 0}, error)) << error;
  ASSERT_TRUE(peer.Open(error)) << error;
  const std::intptr_t sockets[] = {socket.Native()};
  bool readable = false;
  // A datagram ends a 10 s wait; the 30 ms one after it ends by its own deadline, not the 10 s.
  int code = 0;
  const std::uint8_t hello[] = {1};
  peer.SendTo({address, socket.LocalPort()}, hello, sizeof hello, code);
  waiter.Wait(sockets, 10s, &readable);
  ASSERT_TRUE(readable);
  std::uint8_t buffer[4];
  CEndpoint from;
  ASSERT_TRUE(socket.TryReceive(buffer, sizeof buffer, from));
  auto started = std::chrono::steady_clock::now();
  waiter.Wait(sockets, 30ms, &readable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the nearer deadline was passed over";
  // The same for a deadline allowed to pass by 10 s: a nearer one allowed none is not held to it.
  peer.SendTo({address, socket.LocalPort()}, hello, sizeof hello, code);
  waiter.Wait(sockets, 10ms, &readable, 10s);
  ASSERT_TRUE(readable);
  ASSERT_TRUE(socket.TryReceive(buffer, sizeof buffer, from));
  started = std::chrono::steady_clock::now();
  waiter.Wait(sockets, 30ms, &readable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a nearer deadline waited for another's lateness";
  // A wait that may end late never ends before its deadline (nothing nearer is armed: the last
  // wait's timer went off).
  started = std::chrono::steady_clock::now();
  waiter.Wait(sockets, 20ms, &readable, 20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
  // A wake before a wait, with the timer then armed afresh, ends it at once.
  waiter.Wake();
  started = std::chrono::steady_clock::now();
  waiter.Wait(sockets, 10s, &readable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a wake before the wait was lost";

  // A timer armed for a 5 ms deadline, a moment from expiring, is moved for a 100 ms wait
  // rather than ending it for nothing. A wait never ends late, so only the lower bound holds
  // under load (and a timer that expired meanwhile is moved all the same).
  peer.SendTo({address, socket.LocalPort()}, hello, sizeof hello, code);
  waiter.Wait(sockets, 5ms, &readable);
  ASSERT_TRUE(socket.TryReceive(buffer, sizeof buffer, from));
  std::this_thread::sleep_for(4500us);
  started = std::chrono::steady_clock::now();
  waiter.Wait(sockets, 100ms, &readable);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms) << "a timer about to expire cut a later wait short";

  constexpr int kWakes = 300;
  std::atomic<int> woken{0};
  std::atomic<int> seen{0};
  std::thread waker([&] {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    for (int i = 1; i <= kWakes && std::chrono::steady_clock::now() < giveUp; ++i) {
      woken.store(i);
      waiter.Wake();
      while (seen.load() < i && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    }
  });
  // Waits of every kind in turn, so wakes meet a timer that is near, far, spent or not armed.
  const std::chrono::nanoseconds limits[] = {10s, 200us, 0ns, 1ms, 10s, 50us};
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  std::chrono::steady_clock::duration longest{};
  for (int i = 0; seen.load() < kWakes && std::chrono::steady_clock::now() < giveUp; ++i) {
    started = std::chrono::steady_clock::now();
    waiter.Wait(sockets, limits[i % std::size(limits)], &readable);
    longest = std::max(longest, std::chrono::steady_clock::now() - started);
    seen.store(woken.load());
  }
  waker.join();
  EXPECT_EQ(seen.load(), kWakes);
  EXPECT_LT(longest, 5s) << "a wake was lost";
}

}  // namespace
}  // namespace flashgate::platform
