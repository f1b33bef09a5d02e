// SPDX-License-Identifier: Apache-2.0
// Test: threads
#include "sim/device_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "image/hex_addressing.h"
#include "image/hex_writer.h"
#include "sim_client.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::CSimClient;

// Drives a running CDeviceSim over UDP on loopback addresses and checks both the replies and what
// the simulated flash holds afterwards. Record, ProgramFrame and VerifyFrame build the raw
// requests, a CSimClient sends them and returns the replies, and the simulator's own accessors
// show effects that no reply reports. DeviceSimTest::Start has to run before a test uses m_sim,
// m_loader or m_app. The ports are the same for every simulator, so each one gets a host number of
// its own.
constexpr int kBlock = 3;

// Starting in the boot loader lets a test send loader requests at once, without a reboot and its
// delay first. Two simulators that run at the same time need different host numbers, since only
// the address tells them apart.
CDeviceSimOptions Options(int host) {
  CDeviceSimOptions options;
  options.address = test::LoopbackAddress(kBlock, host);
  options.startInBootLoader = true;
  options.eraseTimeMs = 5;
  return options;
}

// Builds one Intel HEX record in binary form: length, offset with the high byte first, type, data,
// checksum. The length is a single byte, so data may hold at most 255 bytes.
Bytes Record(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
  Bytes record = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                  static_cast<std::uint8_t>(offset), type};
  record.insert(record.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (const auto byte : record) sum = static_cast<std::uint8_t>(sum + byte);
  // The checksum is the two's complement of the sum, so all bytes of a good record add up to 0
  // modulo 256. A data record {9, 9} at 0x10 sums to 2 + 0x10 + 9 + 9 = 0x24 and ends in 0xDC.
  record.push_back(static_cast<std::uint8_t>(-sum));
  return record;
}

// The records follow the command byte with nothing between them, so the receiver can find where
// each one ends only from its length byte.
Bytes ProgramFrame(const std::vector<Bytes>& records) {
  Bytes frame = {CMD_PROGRAM};
  for (const auto& record : records) frame.insert(frame.end(), record.begin(), record.end());
  return frame;
}

// Start and length go out low byte first, unlike the offset in a HEX record: a length of 0x200
// becomes 00 02 00 00. With the command byte and two trailing zeros the frame is 11 bytes long.
Bytes VerifyFrame(std::uint32_t start, std::uint32_t length) {
  Bytes frame = {CMD_VERIFY};
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(start >> (8 * i)));
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  frame.push_back(0);
  frame.push_back(0);
  return frame;
}

// The CRC follows the command byte, low byte first: {CMD_VERIFY, 0x34, 0x12} gives 0x1234. The
// reply must hold at least three bytes, so callers first assert that one came.
std::uint16_t ReplyCrc(const Bytes& reply) { return static_cast<std::uint16_t>(reply[1] | reply[2] << 8); }

// GoogleTest makes a new fixture for each test, so no flash content passes from one test to the
// next. Members are destroyed in reverse order: both clients go before the simulator they talk to.
class DeviceSimTest : public testing::Test {
 protected:
  // A second call within one test destroys the previous simulator before the new one starts, and
  // so begins again with fresh flash.
  void Start(const CDeviceSimOptions& options) {
    m_sim = std::make_unique<CDeviceSim>(options);
    std::string error;
    ASSERT_TRUE(m_sim->Start(error)) << error;
    m_loader = std::make_unique<CSimClient>(options.address, LOADER_PORT);
    m_app = std::make_unique<CSimClient>(options.address, APP_PORT);
  }
  std::unique_ptr<CDeviceSim> m_sim;
  std::unique_ptr<CSimClient> m_loader;
  std::unique_ptr<CSimClient> m_app;
};

TEST_F(DeviceSimTest, AnswersEveryLoaderRequestLikeTheDevice) {
  auto options = Options(1);
  // The version bytes are signed: -127 must appear in the reply as 0x81 (256 - 127 = 129).
  options.versionMajor = -127;
  options.versionMinor = 2;
  Start(options);
  EXPECT_EQ(m_loader->Ask({CMD_INFO}), (Bytes{CMD_INFO, 0x81, 0x02}));
  EXPECT_EQ(m_loader->Ask({CMD_ERASE}), (Bytes{CMD_ERASE}));

  const Bytes data = {0x10, 0x01, 0x04, 0xAB, 0xCD, 0xEF, 0x00, 0x11};
  const Bytes boot = {1, 2, 3, 4};
  // One frame writes both memories. The address records supply the upper 16 bits: 0x1D00 with
  // offset 0x0100 lands at index 0x100 of program flash, and 0x1FC0 with offset 0 at the start of
  // boot flash.
  EXPECT_EQ(m_loader->Ask(ProgramFrame({Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00}),
                                        Record(HEX_DATA, 0x0100, data),
                                        Record(HEX_EXTENDED_LINEAR, 0, {0x1F, 0xC0}),
                                        Record(HEX_DATA, 0, boot), Record(HEX_END_OF_FILE, 0, {})})),
            (Bytes{CMD_PROGRAM}));
  const Bytes flash = m_sim->Flash();
  EXPECT_EQ(Bytes(flash.begin() + 0x100, flash.begin() + 0x108), data);
  EXPECT_EQ(flash[0xFF], 0xFF);
  EXPECT_EQ(m_sim->BootFlashBytes(), 4u);

  // The CRC covers the whole range asked for, so bytes never programmed count as 0xFF.
  Bytes expected(0x200, 0xFF);
  std::copy(data.begin(), data.end(), expected.begin() + 0x100);
  const auto verify = m_loader->Ask(VerifyFrame(kFlashBase, 0x200));
  ASSERT_TRUE(verify);
  EXPECT_EQ(ReplyCrc(*verify), Crc16(expected.data(), 0x200));

  // The range begins 4 bytes before the end of flash and runs 4 past it. The reply then carries no
  // flash CRC but the complement of the CRC over the request's own 11 bytes.
  const auto outside = m_loader->Ask(VerifyFrame(kFlashEnd - 4, 8));
  ASSERT_TRUE(outside);
  const Bytes request = VerifyFrame(kFlashEnd - 4, 8);
  EXPECT_EQ(ReplyCrc(*outside), static_cast<std::uint16_t>(~Crc16(request.data(), 11)));

  // Sent without waiting for a reply; WaitForRun tells when the request has arrived.
  m_loader->Send({CMD_RUN});
  EXPECT_TRUE(m_sim->WaitForRun(1s));
  EXPECT_FALSE(m_sim->InBootLoader());
  EXPECT_FALSE(m_loader->Ask({CMD_INFO}, 100ms)) << "the application runs again";
}

TEST_F(DeviceSimTest, RebootBringsUpTheBootLoaderAfterItsDelay) {
  auto options = Options(2);
  options.startInBootLoader = false;
  options.bootDelayMs = 50;
  Start(options);
  EXPECT_FALSE(m_loader->Ask({CMD_INFO}, 50ms)) << "no boot loader while the application runs";
  EXPECT_FALSE(m_app->Ask({'R', 'e', 'b', 'o', 'o', 't'}, 20ms)) << "the application does not answer";
  // The unanswered Ask has already used up 20 ms, so at least 100 ms lie between the reboot
  // request and the next info request, twice the boot delay.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(m_loader->Ask({CMD_INFO}), (Bytes{CMD_INFO, 1, 2}));
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 1u);
}

TEST_F(DeviceSimTest, BadRecordChecksumIgnoresTheWholeFrame) {
  Start(Options(3));
  Bytes broken = Record(HEX_DATA, 0, {1, 2, 3, 4});
  broken.back() ^= 1;
  // The first record is good, yet its bytes must not reach flash: one bad record anywhere makes
  // the device drop the frame before it writes.
  EXPECT_FALSE(m_loader->Ask(ProgramFrame({Record(HEX_DATA, 0x10, {9, 9}), broken}), 100ms));
  EXPECT_EQ(m_sim->Flash()[0x10], 0xFF);
  // The length byte promises 4 data bytes and a checksum, but only one byte follows the header.
  EXPECT_FALSE(m_loader->Ask(ProgramFrame({Bytes{4, 0, 0, 0, 1}}), 100ms)) << "a cut record";
}

// Data before an address record in the same frame: a device that applies the frame again
// writes the data at the new base. The simulator does what such a device does, unless asked
// to ignore identical re-sent frames.
TEST_F(DeviceSimTest, ResentFrameIsAppliedAgainLikeAPlainDevice) {
  for (const bool ignoreResent : {false, true}) {
    auto options = Options(ignoreResent ? 8 : 4);
    options.ignoreResentFrames = ignoreResent;
    Start(options);
    EXPECT_TRUE(m_loader->Ask(ProgramFrame({Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00})})));
    // The base set by the frame before still holds, so 0x11 goes to index 0 and the base then
    // moves to 0x1D01. Applied a second time, the same frame writes 0x11 at index 0x10000.
    const Bytes frame = ProgramFrame({Record(HEX_DATA, 0, {0x11}), Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x01})});
    EXPECT_TRUE(m_loader->Ask(frame));
    EXPECT_TRUE(m_loader->Ask(frame));
    const Bytes flash = m_sim->Flash();
    EXPECT_EQ(flash[0], 0x11);
    EXPECT_EQ(flash[0x10000], ignoreResent ? 0xFF : 0x11) << "ignoreResent " << ignoreResent;
  }
}

// Boot flash is written by program frames at its addresses as the tool maps them (physical or
// cached), never through the uncached view the tool counts as outside, and never erased; a
// write over data already there, in either flash, clears bits only.
TEST_F(DeviceSimTest, BootFlashIsWrittenNeverErasedAndWritesOnlyClearBits) {
  Start(Options(12));
  // Each write carries its own address record, so it does not depend on the base an earlier write
  // left.
  const auto write = [&](std::uint16_t upper, std::uint16_t offset, const Bytes& data) {
    const std::uint8_t high[] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
    return m_loader->Ask(ProgramFrame({Record(HEX_EXTENDED_LINEAR, 0, {high[0], high[1]}), Record(HEX_DATA, offset, data)}));
  };
  EXPECT_TRUE(write(0x1FC0, 0x0010, {0x12, 0x34}));
  EXPECT_TRUE(write(0x9FC0, 0x2FFF, {0x56, 0x78}));  // cached; the second byte is past the 12 KiB
  EXPECT_TRUE(write(0xBFC0, 0x0020, {0x00}));        // uncached: outside, as the tool counts it
  EXPECT_TRUE(write(0x1D00, 0x0000, {0xF0}));
  EXPECT_TRUE(write(0x1D00, 0x0000, {0x3C}));
  EXPECT_TRUE(write(0x1FC0, 0x0010, {0x0F}));
  Bytes boot = m_sim->BootFlash();
  ASSERT_EQ(boot.size(), kSimBootFlashSize);
  EXPECT_EQ(boot[0x10], 0x02) << "0x12 AND 0x0F";
  EXPECT_EQ(boot[0x11], 0x34);
  EXPECT_EQ(boot[0x2FFF], 0x56);
  // Just 0x10, 0x11 and 0x2FFF differ from 0xFF. Had the uncached write landed, 0x20 would be a
  // fourth.
  EXPECT_EQ(std::count(boot.begin(), boot.end(), 0xFF), static_cast<std::ptrdiff_t>(kSimBootFlashSize - 3));
  EXPECT_EQ(m_sim->Flash()[0], 0x30) << "0xF0 AND 0x3C";
  // Counts bytes written, not distinct addresses: 2 + 1 + 1, where offset 0x10 counts twice.
  EXPECT_EQ(m_sim->BootFlashBytes(), 4u) << "the byte past the 12 KiB is lost, not written";

  const auto erased = m_loader->Ask({CMD_ERASE});
  ASSERT_TRUE(erased);
  EXPECT_EQ(m_sim->Flash()[0], 0xFF);
  EXPECT_EQ(m_sim->BootFlash(), boot) << "the erase leaves boot flash as it was";
}

TEST_F(DeviceSimTest, StrayAndWrongRepliesAndAnotherSourcePort) {
  auto options = Options(9);
  // A swap changes only the code byte; the reply keeps the payload of the request that was made,
  // here the version 1, 2.
  options.strayReplies = {{CMD_INFO, CMD_VERIFY}};
  options.wrongReplies = {{CMD_ERASE, CMD_PROGRAM}};
  Start(options);
  EXPECT_EQ(m_loader->Ask({CMD_INFO}), (Bytes{CMD_VERIFY, 1, 2})) << "the first info request";
  EXPECT_EQ(m_loader->Ask({CMD_INFO}), (Bytes{CMD_INFO, 1, 2})) << "and only the first";
  EXPECT_EQ(m_loader->Ask({CMD_ERASE}), (Bytes{CMD_PROGRAM}));
  EXPECT_EQ(m_loader->Ask({CMD_ERASE}), (Bytes{CMD_PROGRAM})) << "every erase";

  auto moved = Options(10);
  moved.replyFromPort = 7000;
  // A local simulator beside the fixture's, which is still running with its own options.
  CDeviceSim sim(moved);
  std::string error;
  ASSERT_TRUE(sim.Start(error)) << error;
  CSimClient client(moved.address, LOADER_PORT);
  EXPECT_EQ(client.Ask({CMD_INFO}), (Bytes{CMD_INFO, 1, 2}));
  EXPECT_EQ(client.LastReplyPort(), 7000);
}

TEST_F(DeviceSimTest, DuplicateLeavesAfterItsDelayAndOnlyForTheChosenReplies) {
  auto options = Options(11);
  options.duplicateRepliesPct = 100;
  options.duplicateDelayMs = 150;
  options.duplicateCommands = {CMD_INFO};
  Start(options);
  EXPECT_TRUE(m_loader->Ask({CMD_INFO}));
  // Ask took the original, and 80 ms is well short of the 150 ms delay. The next wait reaches past
  // it.
  EXPECT_FALSE(m_loader->Reply(80ms)) << "not yet";
  EXPECT_EQ(m_loader->Reply(300ms), (Bytes{CMD_INFO, 1, 2}));
  EXPECT_TRUE(m_loader->Ask({CMD_ERASE}));
  EXPECT_FALSE(m_loader->Reply(300ms)) << "the erase reply is not duplicated";
}

// apply is a plain function pointer, so the lambdas that fill it must not capture anything.
struct FaultCase {
  const char* name;
  int host;
  void (*apply)(CDeviceSimOptions&);
  int expectedReplies;  // to 20 info requests
};

class DeviceSimFaults : public DeviceSimTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(DeviceSimFaults, ShapeTheReplies) {
  auto options = Options(GetParam().host);
  GetParam().apply(options);
  Start(options);
  int replies = 0;
  for (int i = 0; i < 20; ++i) {
    m_loader->Send({CMD_INFO});
    // Reads until 40 ms pass in silence, so duplicates are counted with their own request and
    // nothing is left over for the next. A reply delay in a case must stay below this wait.
    while (auto reply = m_loader->Reply(40ms)) {
      EXPECT_EQ(*reply, (Bytes{CMD_INFO, 1, 2}));
      ++replies;
    }
  }
  EXPECT_EQ(replies, GetParam().expectedReplies);
}

// The percentages are 0 or 100, so the counts do not depend on the seed. Duplicates give 20 x 2 =
// 40, the two datagrams of a split reply count as one, and the client returns nothing for a frame
// with a bad CRC.
INSTANTIATE_TEST_SUITE_P(
    Options, DeviceSimFaults,
    testing::Values(
        FaultCase{"None", 21, [](CDeviceSimOptions&) {}, 20},
        FaultCase{"DropAllReplies", 22, [](CDeviceSimOptions& o) { o.dropRepliesPct = 100; }, 0},
        FaultCase{"DropAllRequests", 23, [](CDeviceSimOptions& o) { o.dropRequestsPct = 100; }, 0},
        FaultCase{"CorruptAll", 24, [](CDeviceSimOptions& o) { o.corruptRepliesPct = 100; }, 0},
        FaultCase{"DuplicateEveryReply", 25, [](CDeviceSimOptions& o) { o.duplicateRepliesPct = 100; }, 40},
        FaultCase{"SplitEveryReply", 26, [](CDeviceSimOptions& o) { o.splitReplies = true; }, 20},
        FaultCase{"DelayedReply", 27, [](CDeviceSimOptions& o) { o.replyDelayMs = 15; }, 20}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DeviceSimTest, SeededDropsAreReproducible) {
  auto run = [](int host) {
    auto options = Options(host);
    options.dropRepliesPct = 50;
    options.seed = 42;
    CDeviceSim sim(options);
    std::string error;
    EXPECT_TRUE(sim.Start(error)) << error;
    CSimClient client(options.address, LOADER_PORT);
    std::string pattern;
    // Each request's fate as the simulator decided it: its reply comes, or the count of lost
    // replies goes up. Waiting for one or the other, not for a fixed time, keeps a slow reply
    // on a busy machine from being taken for a lost one (and then for the next one's).
    for (int i = 0; i < 16; ++i) {
      // Read before the request goes out; read later, the count might already include this
      // request's loss, and the wait would never see it rise.
      const std::uint64_t lostBefore = sim.DroppedReplies();
      client.Send({CMD_INFO});
      char fate = '?';
      // Gives up after 500 waits of 10 ms, about 5 s, and leaves '?' in the pattern.
      for (int wait = 0; wait < 500 && fate == '?'; ++wait) {
        if (client.Reply(10ms)) fate = '1';
        else if (sim.DroppedReplies() > lostBefore) fate = '0';
      }
      pattern += fate;
    }
    return pattern;
  };
  const std::string first = run(5);
  EXPECT_EQ(first, run(6));
  // Both fates must occur, or two runs that lost everything, or nothing, would also compare equal.
  EXPECT_NE(first.find('0'), std::string::npos);
  EXPECT_NE(first.find('1'), std::string::npos);
}

TEST_F(DeviceSimTest, FlippedBitChangesTheVerifiedCrc) {
  auto options = Options(7);
  // The physical address of index 2. The 3 written there reads as 3 ^ 1 = 2, so the CRC differs
  // from that of the data sent.
  options.flipFlashBit = 0x1D000002;
  Start(options);
  ASSERT_TRUE(m_loader->Ask({CMD_ERASE}));
  ASSERT_TRUE(m_loader->Ask(ProgramFrame({Record(HEX_EXTENDED_LINEAR, 0, {0x1D, 0x00}),
                                          Record(HEX_DATA, 0, {1, 2, 3, 4})})));
  const Bytes written = {1, 2, 3, 4};
  const auto verify = m_loader->Ask(VerifyFrame(kFlashBase, 4));
  ASSERT_TRUE(verify);
  EXPECT_NE(ReplyCrc(*verify), Crc16(written.data(), 4));
  EXPECT_EQ(m_sim->Flash()[2], 3 ^ 1);
}

}  // namespace
}  // namespace flashgate
