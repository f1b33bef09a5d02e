// SPDX-License-Identifier: Apache-2.0
// Test: threads
#include "protocol/loader_link.h"

#include "image/hex_image_file.h"

#include <gtest/gtest.h>

#include <mutex>

#include <algorithm>
#include <thread>

#include "image/hex_addressing.h"
#include "image/hex_writer.h"
#include "protocol/notify_queue.h"
#include "sim/device_sim.h"
#include "sim_client.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 1;

// A device played by the test itself, for exact control over which replies arrive when.
class CFakeDevice {
 public:
  explicit CFakeDevice(const std::string& address, std::uint16_t port = LOADER_PORT) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(port);
    self.sin_addr.s_addr = m_address = test::NetworkAddress(address);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  }
  ~CFakeDevice() { ::close(m_fd); }
  std::optional<Bytes> Request(std::chrono::milliseconds timeout = 2s) {
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::uint8_t buffer[2048];
    socklen_t length = sizeof m_peer;
    const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_peer), &length);
    CFrameDecoder decoder;
    decoder.DecodeBytes(buffer, static_cast<std::size_t>(got));
    if (!decoder.FrameReady()) return Bytes{};
    return Bytes(decoder.Data().begin(), decoder.Data().end());
  }
  void Reply(const Bytes& data) { SendFrame(m_fd, data); }
  // The reply leaves from another source port of the device's address.
  void ReplyFromPort(std::uint16_t port, const Bytes& data) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(port);
    self.sin_addr.s_addr = m_address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    SendFrame(fd, data);
    ::close(fd);
  }

 private:
  void SendFrame(int fd, const Bytes& data) {
    Bytes frame(MaxEncodedSize(data.size()));
    frame.resize(EncodeFrame(data.data(), data.size(), frame));
    ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&m_peer), sizeof m_peer);
  }

  int m_fd = -1;
  std::uint32_t m_address = 0;
  sockaddr_in m_peer{};
};

class LoaderLinkTest : public testing::Test {
 protected:
  // Learned re-sends no sooner than a loaded test machine may take to answer, so the counts of a
  // device that loses nothing stay exact.
  LoaderLinkTest() { m_link.SetResendTiming({true, std::chrono::milliseconds(100), false}); }
  void Connect(int host) {
    m_address = test::LoopbackAddress(kBlock, host);
    m_link.OpenPort(PORT_UDP, test::NetworkAddress(m_address));
    ASSERT_TRUE(m_link.IsPortOpen(PORT_UDP));
    ASSERT_TRUE(m_link.StartWorker(&m_queue));
  }
  void StartSim(CDeviceSimOptions options) {
    options.address = m_address;
    options.eraseTimeMs = 1;
    m_sim = std::make_unique<CDeviceSim>(options);
    std::string error;
    ASSERT_TRUE(m_sim->Start(error)) << error;
  }
  // The engine packs frames from a cursor over the file, as a device's run gives it one.
  void LoadFirmware(const std::string& text) {
    ASSERT_TRUE(m_file.LoadFromMemory(text, "fw.hex")) << m_file.LastError();
    m_link.UseRecords(CHexRecordCursor(m_file));
  }
  CNotification Next(std::chrono::milliseconds timeout = 5s) {
    auto notification = m_queue.Wait(timeout);
    EXPECT_TRUE(notification) << "no notification";
    return notification.value_or(CNotification{});
  }
  std::vector<Clock::time_point> SendTimes(std::uint8_t command) const {
    std::vector<Clock::time_point> times;
    for (const auto& request : m_sim->Requests()) {
      if (request.command == command) times.push_back(request.time);
    }
    return times;
  }

  CHexImageFile m_file;
  std::string m_address;
  CNotifyQueue m_queue;
  std::unique_ptr<CDeviceSim> m_sim;  // outlives nothing the link needs; declared before it
  CLoaderLink m_link;
};

TEST_F(LoaderLinkTest, ResendsOnScheduleThenReportsNoResponse) {
  Connect(1);
  CDeviceSimOptions asleep;  // application running: the loader port ignores everything
  StartSim(asleep);
  // The send times as the engine made them: what arrives at the device is late by whatever the
  // machine was doing, which says nothing of the engine's spacing.
  std::mutex lock;
  std::vector<Clock::time_point> times;
  m_link.SetTrace([&](bool sent, std::uint16_t, std::span<const std::uint8_t>, std::uint16_t) {
    std::lock_guard guard(lock);
    if (sent) times.push_back(Clock::now());
  });
  const auto built = Clock::now();
  ASSERT_TRUE(m_link.BuildCommand(CMD_INFO, 5, 60));
  const CNotification timeout = Next();
  const auto notified = Clock::now();
  EXPECT_EQ(timeout.message, WM_LOADER_TIMEOUT);
  EXPECT_EQ(timeout.code, CMD_INFO);
  std::lock_guard guard(lock);
  ASSERT_EQ(times.size(), 5u);
  EXPECT_EQ(SendTimes(CMD_INFO).size(), 5u);
  EXPECT_LT(times[0] - built, 1s) << "the first copy goes out at once";
  // Never sooner than the spacing (less the moment between a send and its trace); a busy
  // machine can only make it later.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 50ms);
    EXPECT_LT(times[i] - times[i - 1], 1s);
  }
  // The last copy gets its full time-out before the owner is told.
  EXPECT_GE(notified - times.back(), 50ms);
  EXPECT_LT(notified - times.back(), 2s);
  EXPECT_FALSE(m_queue.Wait(100ms)) << "one notification only";
}

TEST_F(LoaderLinkTest, ReplyEndsResendsAndRunIsSentOnce) {
  Connect(2);
  CDeviceSimOptions options;
  options.startInBootLoader = true;
  options.versionMajor = 3;
  options.versionMinor = 7;
  StartSim(options);
  ASSERT_TRUE(m_link.BuildCommand(CMD_INFO, 5, 50));
  const CNotification reply = Next();
  EXPECT_EQ(reply.message, WM_LOADER_REPLY);
  EXPECT_EQ(reply.code, CMD_INFO);
  EXPECT_EQ(reply.payload, (Bytes{3, 7}));
  ASSERT_TRUE(m_link.BuildCommand(CMD_RUN, 9, 500));
  ASSERT_TRUE(m_sim->WaitForRun(2s));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(m_sim->RequestCount(CMD_INFO), 1u);
  EXPECT_EQ(m_sim->RequestCount(CMD_RUN), 1u);
  EXPECT_FALSE(m_queue.Wait(50ms)) << "the run request's time-out is not notified";
}

TEST_F(LoaderLinkTest, ProgramsAndVerifiesAFileOnTheWorker) {
  Connect(3);
  CDeviceSimOptions options;
  options.startInBootLoader = true;
  StartSim(options);
  const Bytes data = test::RandomBytes(64 * 1024 + 13, 11);
  LoadFirmware(WriteHex(0x1D000000, data));
  ASSERT_TRUE(m_link.BuildCommand(CMD_ERASE, 3, 500));
  EXPECT_EQ(Next().code, CMD_ERASE);
  ASSERT_TRUE(m_link.BuildCommand(CMD_PROGRAM, 3, 500));
  const CNotification done = Next(20s);
  EXPECT_EQ(done.message, WM_LOADER_REPLY);
  EXPECT_EQ(done.code, CMD_PROGRAM);
  std::uint32_t position = 0;
  std::uint32_t range = 0;
  ASSERT_TRUE(m_link.GetProgress(position, range));
  EXPECT_EQ(position, range);
  const std::size_t records = static_cast<std::size_t>(range);
  // 4097 data records (the last of 13 bytes), an address record at the start and at 64 KiB, and
  // the end record. Eleven records a frame, and an address or end record only ever starts one:
  // [04 + 10 data], 372 frames for the other 4086 data records below 64 KiB, [04 + 1 data], [01].
  ASSERT_EQ(records, 4100u);
  EXPECT_EQ(m_sim->RequestCount(CMD_PROGRAM), 375u) << "each frame sent once to a device that lost nothing";
  const Bytes flash = m_sim->Flash();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));

  EXPECT_FALSE(m_link.BuildCommand(CMD_VERIFY, 3, 500)) << "a verify request names its range";
  ASSERT_TRUE(m_link.BuildVerify(m_file.Range(), 3, 500, false));
  const CNotification verify = Next();
  ASSERT_EQ(verify.code, CMD_VERIFY);
  ASSERT_EQ(verify.payload.size(), 2u);
  EXPECT_EQ(verify.payload[0] | verify.payload[1] << 8, m_file.Range().crc);
}

TEST_F(LoaderLinkTest, LongStuffedRecordsTravelInSmallerFrames) {
  Connect(4);
  CDeviceSimOptions options;
  options.startInBootLoader = true;
  StartSim(options);
  const Bytes data(255 * 8, 0x10);  // every data byte needs stuffing
  LoadFirmware(WriteHex(0x1D000000, data, 255));
  ASSERT_TRUE(m_link.BuildCommand(CMD_PROGRAM, 3, 500));
  EXPECT_EQ(Next(10s).code, CMD_PROGRAM);
  EXPECT_GT(m_sim->RequestCount(CMD_PROGRAM), 2u);
  const Bytes flash = m_sim->Flash();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
}

TEST_F(LoaderLinkTest, OneAdvancePerFrameAndQueuedDuplicatesAreDrained) {
  // Each frame its seed's spacing, so a frame left unanswered is sent again only 2 s later.
  m_link.SetResendTiming({false, std::chrono::milliseconds(2), false});
  Connect(5);
  CFakeDevice device(m_address);
  LoadFirmware(WriteHex(0x1D000000, test::RandomBytes(16 * 40, 5)));  // 42 records
  std::uint32_t position = 0;
  std::uint32_t range = 0;
  ASSERT_TRUE(m_link.BuildCommand(CMD_PROGRAM, 3, 2000));
  const auto first = device.Request();
  ASSERT_TRUE(first);
  ASSERT_TRUE(m_link.GetProgress(position, range));
  EXPECT_EQ(position, 11u);
  EXPECT_EQ(range, 42u);
  // The answer and two copies of it, all queued before the worker reads the first (it keeps
  // its state across a stop and a start).
  m_link.StopWorker();
  for (int i = 0; i < 3; ++i) device.Reply({CMD_PROGRAM});
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(m_link.StartWorker(&m_queue));
  const auto second = device.Request();
  ASSERT_TRUE(second);
  EXPECT_FALSE(device.Request(300ms)) << "the duplicates pulled no further frame";
  ASSERT_TRUE(m_link.GetProgress(position, range));
  EXPECT_EQ(position, 22u);
  EXPECT_GE(m_link.DroppedFrames(), 2u);
  EXPECT_EQ(device.Request(2500ms), second) << "no answer yet: the same frame is sent again";
  device.Reply({CMD_PROGRAM});
  for (int frame = 3; frame <= 5; ++frame) {  // 11 and 8 data records, then the end record alone
    ASSERT_TRUE(device.Request()) << "frame " << frame;
    device.Reply({CMD_PROGRAM});
  }
  EXPECT_EQ(Next().code, CMD_PROGRAM);
  EXPECT_FALSE(device.Request(100ms)) << "nothing is sent after the last frame";
}

// Every record but data sets the address bases, so none follows data in a frame: a frame the
// device gets twice then writes the same bytes to the same addresses.
TEST_F(LoaderLinkTest, AddressRecordsAlwaysStartAFrame) {
  Connect(10);
  CFakeDevice device(m_address);
  const Bytes data = test::RandomBytes(40, 6);
  const CHexBlock blocks[] = {{0x1D00FFE8, data}, {0x1D020000, data}};
  LoadFirmware(WriteHex(blocks));
  ASSERT_TRUE(m_link.BuildCommand(CMD_PROGRAM, 3, 2000));
  std::vector<std::string> frames;
  while (auto request = device.Request(500ms)) {
    std::string types;
    for (std::size_t at = 1; at + 4 < request->size(); at += 5u + (*request)[at]) {
      types += static_cast<char>('0' + (*request)[at + 3]);
    }
    frames.push_back(types);
    device.Reply({CMD_PROGRAM});
  }
  // 0x1D00FFE8 + 40 crosses 0x1D010000: the writer puts an address record there.
  EXPECT_EQ(frames, (std::vector<std::string>{"400", "40", "4000", "1"}));
  EXPECT_EQ(Next().code, CMD_PROGRAM);
}

// A valid frame that answers nothing outstanding is dropped: the request keeps its re-sends
// and still ends in its own time-out, so a stray reply can never leave a run waiting.
TEST_F(LoaderLinkTest, FramesOfAnotherCodeNeitherAnswerNorStopTheResends) {
  Connect(6);
  CFakeDevice device(m_address);
  LoadFirmware(WriteHex(0x1D000000, test::RandomBytes(64, 5)));
  ASSERT_TRUE(m_link.BuildCommand(CMD_ERASE, 4, 100));
  for (const Bytes& stray : {Bytes{CMD_INFO, 1, 2}, Bytes{CMD_PROGRAM}, Bytes{CMD_VERIFY, 0, 0}, Bytes{0x41}}) {
    ASSERT_TRUE(device.Request());
    device.Reply(stray);
  }
  const CNotification note = Next(1s);
  EXPECT_EQ(note.message, WM_LOADER_TIMEOUT);
  EXPECT_EQ(note.code, CMD_ERASE);
  EXPECT_EQ(m_link.DroppedFrames(), 4u);
  EXPECT_FALSE(device.Request(100ms)) << "four sends, no more";
  device.Reply({CMD_ERASE});
  EXPECT_FALSE(m_queue.Wait(100ms)) << "a late answer after the time-out is not acted on";
}

TEST_F(LoaderLinkTest, SecondAnswerToTheSameRequestIsDropped) {
  Connect(11);
  CFakeDevice device(m_address);
  ASSERT_TRUE(m_link.BuildCommand(CMD_INFO, 3, 1000));
  ASSERT_TRUE(device.Request());
  device.Reply({CMD_INFO, 1, 2});
  device.Reply({CMD_INFO, 1, 2});
  EXPECT_EQ(Next().code, CMD_INFO);
  EXPECT_FALSE(m_queue.Wait(150ms)) << "one notification per request";
}

// The loader's info reply is heard from any port of the device and pins that port; a frame of
// another code cannot pin one, and once pinned, neither 6232 nor a third port is heard.
TEST_F(LoaderLinkTest, LoaderIsHeardWhereverItAnswersThenOnlyThere) {
  Connect(12);
  CFakeDevice device(m_address);
  ASSERT_TRUE(m_link.BuildCommand(CMD_INFO, 3, 1000));
  ASSERT_TRUE(device.Request());
  device.ReplyFromPort(7103, {CMD_ERASE});
  device.ReplyFromPort(7101, {CMD_INFO, 2, 7});
  const CNotification info = Next();
  EXPECT_EQ(info.code, CMD_INFO);
  EXPECT_EQ(info.payload, (Bytes{2, 7}));
  EXPECT_EQ(m_link.Stats().loaderPort, 7101);
  EXPECT_EQ(m_link.DroppedFrames(), 1u) << "the stray frame of another code pinned nothing";

  ASSERT_TRUE(m_link.BuildCommand(CMD_ERASE, 3, 1000));
  ASSERT_TRUE(device.Request()) << "requests still go to 6232";
  device.ReplyFromPort(7102, {CMD_ERASE});
  device.Reply({CMD_ERASE});
  std::this_thread::sleep_for(50ms);
  device.ReplyFromPort(7101, {CMD_ERASE});
  EXPECT_EQ(Next().code, CMD_ERASE);
  EXPECT_EQ(m_link.DroppedFrames(), 3u) << "a third port and 6232 are not heard once 7101 is pinned";
  EXPECT_FALSE(m_queue.Wait(100ms));
}

TEST_F(LoaderLinkTest, AnsweredRebootEndsTheRebootPhase) {
  Connect(7);
  CFakeDevice device(m_address, APP_PORT);
  ASSERT_TRUE(m_link.BuildCommand(CMD_REBOOT, 3, 1000));
  ASSERT_TRUE(device.Request());
  device.Reply({'R', 'O', 'K'});
  const CNotification note = Next(500ms);
  EXPECT_EQ(note.message, WM_LOADER_TIMEOUT);
  EXPECT_EQ(note.code, CMD_REBOOT);
}

TEST_F(LoaderLinkTest, StopIsPromptWithOrWithoutAWorker) {
  CLoaderLink idle;
  auto start = Clock::now();
  idle.StopWorker();
  EXPECT_LT(Clock::now() - start, 50ms);
  Connect(8);
  ASSERT_TRUE(m_link.BuildCommand(CMD_ERASE, 3, 5000));
  std::this_thread::sleep_for(30ms);  // the worker now waits for the 5 s deadline
  start = Clock::now();
  m_link.StopWorker();
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_FALSE(m_link.IsWorkerRunning());
}

TEST_F(LoaderLinkTest, ReopeningThePortUnderARunningWorkerIsSafe) {
  Connect(9);
  CDeviceSimOptions options;
  options.startInBootLoader = true;
  StartSim(options);
  for (int i = 0; i < 20; ++i) {
    m_link.ClosePort();
    m_link.OpenPort(PORT_UDP, test::NetworkAddress(m_address));
  }
  ASSERT_TRUE(m_link.BuildCommand(CMD_INFO, 3, 200));
  EXPECT_EQ(Next().code, CMD_INFO);
}

struct FaultCase {
  const char* name;
  int host;
  int dropPct;
  int duplicatePct;
  int delayMs;
};

class LoaderLinkFaults : public LoaderLinkTest, public testing::WithParamInterface<FaultCase> {};

// Lost, duplicated or late replies against a plain device: with eight sends a frame, every run
// completes and the device holds exactly the file. (Losses mixed with copies can skip a frame
// when a copy comes too late to be drained; only the device's CRC tells, so the sequence's
// tests hold that case.)
TEST_P(LoaderLinkFaults, RunCompletesWithTheFileInTheFlash) {
  Connect(GetParam().host);
  CDeviceSimOptions options;
  options.startInBootLoader = true;
  options.dropRepliesPct = GetParam().dropPct;
  options.duplicateRepliesPct = GetParam().duplicatePct;
  options.replyDelayMs = GetParam().delayMs;
  options.seed = 7;
  StartSim(options);
  const Bytes data = test::RandomBytes(16 * 300, 9);
  LoadFirmware(WriteHex(0x1D000000, data));
  ASSERT_TRUE(m_link.BuildCommand(CMD_PROGRAM, 8, 40));
  const CNotification end = Next(30s);
  EXPECT_EQ(end.message, WM_LOADER_REPLY);
  EXPECT_EQ(end.code, CMD_PROGRAM);
  // A copy of a reply can be taken for the last frame's answer while that frame is still on its
  // way (the verify request that follows in a real run covers it): give the device a moment.
  Bytes expected(kFlashSize, 0xFF);
  std::copy(data.begin(), data.end(), expected.begin());
  const auto until = Clock::now() + 2s;
  while (m_sim->Flash() != expected && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(m_sim->Flash() == expected) << "every frame reached the device";
}

INSTANTIATE_TEST_SUITE_P(Faults, LoaderLinkFaults,
                         testing::Values(FaultCase{"Drops", 20, 20, 0, 0}, FaultCase{"Duplicates", 21, 0, 50, 0},
                                         FaultCase{"LateReplies", 23, 0, 0, 50}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace flashgate
