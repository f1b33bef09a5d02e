// SPDX-License-Identifier: Apache-2.0
// Test: threads
// A run whose first erase or verify request is lost, against the simulator, with the station's
// history of earlier runs: the request goes again after what the device took before, not after
// the seed's spacing; and a device slower than remembered still verifies.
#include "sequence/program_sequence.h"

#include <gtest/gtest.h>

#include <memory>

#include "image/hex_writer.h"
#include "protocol/loader_link.h"
#include "sim/device_sim.h"
#include "test_events.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kBlock = 10;
// Seed spacings long enough that a re-send after them cannot pass for one after what is
// remembered (at most half a second here), however busy the machine.
constexpr std::uint16_t kLongSpacingMs = 20000;
constexpr std::size_t kBytes = 16 * 11 * 40;

class RememberedAnswers : public testing::Test {
 protected:
  void Start(int host, CDeviceSimOptions options) {
    m_address = test::LoopbackAddress(kBlock, host);
    options.address = m_address;
    options.bootDelayMs = 20;
    m_sim = std::make_unique<CDeviceSim>(options);
    std::string error;
    ASSERT_TRUE(m_sim->Start(error)) << error;
    m_data = test::RandomBytes(kBytes, 33);
    ASSERT_TRUE(m_file.Load(m_dir.Write("fw.hex", WriteHex(0x1D000000, m_data)), true)) << m_file.LastError();
  }
  static CSequenceTiming Timing(CAnswerSamples samples) {
    CSequenceTiming timing;
    timing.reboot = {3, 30};
    timing.info = {100, 30};
    timing.erase = {3, kLongSpacingMs};
    timing.verify = {3, kLongSpacingMs};
    timing.remembered = std::make_shared<const CAnswerSamples>(std::move(samples));
    return timing;
  }
  // The whole run, and how long it took.
  ERunOutcome Program(const CSequenceTiming& timing, Clock::duration& took) {
    CProgramSequence sequence(m_events, m_link, m_events.queue, &m_file, timing);
    const auto start = Clock::now();
    sequence.OnProgram({test::NetworkAddress(m_address), m_address});
    const auto until = start + 60s;
    while (!m_events.outcome && Clock::now() < until) {
      if (auto notification = m_events.queue.Wait(50ms)) sequence.OnNotification(*notification);
    }
    took = Clock::now() - start;
    sequence.Stop();
    return m_events.outcome.value_or(ERunOutcome::LocalFailure);
  }
  bool FlashMatches() const {
    Bytes expected(kFlashSize, 0xFF);
    std::copy(m_data.begin(), m_data.end(), expected.begin());
    return m_sim->Flash() == expected;
  }
  std::uint32_t Length() const { return m_file.Range().length; }

  test::CTempDir m_dir;
  CHexImageFile m_file;
  test::CTestEvents m_events;
  CLoaderLink m_link;
  std::string m_address;
  Bytes m_data;
  std::unique_ptr<CDeviceSim> m_sim;
};

struct CLostCase {
  const char* name;
  int host;
  std::uint8_t lost;
};

class LostFirstRequest : public RememberedAnswers, public testing::WithParamInterface<CLostCase> {};

// Three earlier runs remember the device's erase (50 ms) and verify (a few ms): the lost
// request is sent again within a second, where the seed would wait 20 s. What this run's
// answers were is what it leaves to the next: the lost request's own answer tells nothing.
TEST_P(LostFirstRequest, IsSentAgainAfterWhatTheDeviceTookBefore) {
  const CLostCase& c = GetParam();
  CDeviceSimOptions options;
  options.eraseTimeMs = 50;
  options.loseFirstRequests = {c.lost};
  Start(c.host, options);
  const CAnswerSample earlier{"1.2", 50.0, 5.0, Length()};
  Clock::duration took{};
  ASSERT_EQ(Program(Timing({earlier, earlier, earlier}), took), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
  // Two at least: the lost one and a copy (a machine that is slow to hear the answer may send a third).
  EXPECT_GE(m_sim->RequestCount(c.lost), 2u) << "the lost request and a copy";
  EXPECT_LT(took, 10s) << "sent again after what was remembered, not the seed's 20 s";
  // The lost request's answer may be to either copy, so it times nothing; the other request is
  // timed where it was sent once (a busy machine may have heard its answer late and sent it again).
  const CLinkStats stats = m_link.Stats();
  const std::uint8_t other = c.lost == CMD_ERASE ? CMD_VERIFY : CMD_ERASE;
  EXPECT_EQ(c.lost == CMD_ERASE ? stats.eraseAnswerMs : stats.verifyAnswerMs, 0.0);
  const double otherMs = other == CMD_ERASE ? stats.eraseAnswerMs : stats.verifyAnswerMs;
  EXPECT_EQ(otherMs > 0.0, m_sim->RequestCount(other) == 1);
  EXPECT_EQ(stats.verifyAnswerLength, stats.verifyAnswerMs > 0.0 ? Length() : 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, LostFirstRequest,
                         testing::Values(CLostCase{"Erase", 1, CMD_ERASE}, CLostCase{"Verify", 2, CMD_VERIFY}),
                         [](const auto& row) { return std::string(row.param.name); });

// A device that erases in 1.2 s where 20 ms was remembered: the erase goes again early, and the
// device erases once for each copy; the frames wait for it and the run verifies, as it does
// whether its verify, slower than remembered too, was sent again early or not.
TEST_F(RememberedAnswers, ADeviceSlowerThanRememberedStillVerifies) {
  CDeviceSimOptions options;
  options.eraseTimeMs = 1200;
  options.verifyTimeMs = 300;
  Start(3, options);
  Clock::duration took{};
  ASSERT_EQ(Program(Timing({{"1.2", 20.0, 2.0, Length()}}), took), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
  EXPECT_GE(m_sim->RequestCount(CMD_ERASE), 2u) << "sent again before the device was done";
}

// Without the history, a lost erase waits the seed's spacing, as ever (a short one here).
TEST_F(RememberedAnswers, WithoutHistoryALostEraseWaitsTheSeedsSpacing) {
  CDeviceSimOptions options;
  options.eraseTimeMs = 20;
  options.loseFirstRequests = {CMD_ERASE};
  Start(4, options);
  CSequenceTiming timing = Timing({});
  timing.remembered.reset();
  timing.erase = {3, 1500};
  Clock::duration took{};
  ASSERT_EQ(Program(timing, took), ERunOutcome::Verified);
  EXPECT_GE(took, 1500ms);
}

}  // namespace
}  // namespace flashgate
