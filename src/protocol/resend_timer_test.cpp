// SPDX-License-Identifier: Apache-2.0
#include "protocol/resend_timer.h"

#include <gtest/gtest.h>

#include <random>

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Duration = CResendTimer::Duration;

TEST(ResendTimer, StartsAtTheSeedAndLearnsFromAnswers) {
  CResendTimer timer(2ms, 1s);
  EXPECT_EQ(timer.Timeout(), 1s) << "before any answer, the seed's spacing";
  EXPECT_FALSE(timer.Smoothed());
  timer.Sample(100us);
  EXPECT_EQ(timer.Timeout(), 2ms) << "a device that answers at once: the floor";
  for (int i = 0; i < 50; ++i) timer.Sample(100us);
  EXPECT_EQ(timer.Timeout(), 2ms);
  ASSERT_TRUE(timer.Smoothed());
  EXPECT_EQ(*timer.Smoothed(), 100us);
}

struct DeviceCase {
  const char* name;
  int minMs;
  int maxMs;
  Duration atLeast;  // the time-out learned, after many answers
  Duration atMost;
};

class ResendTimerDevices : public testing::TestWithParam<DeviceCase> {};

// A device that answers in 20 ms, or anywhere in 0-30 ms: the learned time-out stays above
// (almost) every answer, so almost no request is sent again early.
TEST_P(ResendTimerDevices, AlmostNoAnswerIsLaterThanTheTimeout) {
  const DeviceCase& c = GetParam();
  CResendTimer timer(2ms, 1s);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> micros(c.minMs * 1000, c.maxMs * 1000);
  int early = 0;
  constexpr int kAnswers = 5000;
  for (int i = 0; i < kAnswers; ++i) {
    const Duration rtt = std::chrono::microseconds(micros(random));
    if (i > 20 && rtt > timer.Timeout()) ++early;
    timer.Sample(rtt);
  }
  EXPECT_LE(early * 100, kAnswers) << "at most 1% sent again early";
  EXPECT_GE(timer.Timeout(), c.atLeast);
  EXPECT_LE(timer.Timeout(), c.atMost);
}

INSTANTIATE_TEST_SUITE_P(Devices, ResendTimerDevices,
                         testing::Values(DeviceCase{"Twenty", 20, 20, 25ms, 35ms},
                                         DeviceCase{"Wandering", 0, 30, 30ms, 80ms},
                                         DeviceCase{"AtOnce", 0, 0, 2ms, 2ms}),
                         [](const auto& param) { return std::string(param.param.name); });

// A loss doubles the time-out for what follows, up to the seed's spacing, until an answer that
// came to a single send gives a sample again; a re-sent request's answer gives none.
TEST(ResendTimer, BacksOffOnLossAndComesBackOnAGoodAnswer) {
  CResendTimer timer(2ms, 1s);
  for (int i = 0; i < 20; ++i) timer.Sample(10ms);
  const Duration learned = timer.Timeout();
  EXPECT_EQ(learned, 15ms);
  timer.BackOff();
  EXPECT_EQ(timer.Timeout(), 2 * learned);
  timer.BackOff();
  EXPECT_EQ(timer.Timeout(), 4 * learned);
  for (int i = 0; i < 20; ++i) timer.BackOff();
  EXPECT_EQ(timer.Timeout(), 1s) << "never later than the seed";
  EXPECT_EQ(timer.LearnedTimeout(), learned) << "what a second answer is waited for does not back off";
  timer.Sample(10ms);
  EXPECT_EQ(timer.Timeout(), learned);
  timer.Reset();
  EXPECT_EQ(timer.Timeout(), 1s) << "a new run learns afresh";
}

// A re-send may come a little late only on a link that has lost nothing for a while: from the
// start of a run, and again once as many answers as kCleanAnswers came after the last loss.
TEST(ResendTimer, LateOnlyOnALinkThatLostNothingLately) {
  CResendTimer timer(500us, 1s);
  EXPECT_EQ(timer.Lateness(), CResendTimer::kCleanLateness) << "a run starts clean";
  for (int i = 0; i < 10; ++i) timer.Sample(100us);
  EXPECT_EQ(timer.Lateness(), CResendTimer::kCleanLateness);
  timer.BackOff();
  EXPECT_EQ(timer.Lateness(), Duration::zero()) << "the first loss makes the timing exact";
  for (int i = 1; i < CResendTimer::kCleanAnswers; ++i) timer.Sample(100us);
  EXPECT_EQ(timer.Lateness(), Duration::zero()) << "one answer short of a clean stretch";
  timer.BackOff();
  timer.Sample(100us);
  EXPECT_EQ(timer.Lateness(), Duration::zero()) << "a loss inside the stretch starts it again";
  for (int i = 1; i < CResendTimer::kCleanAnswers; ++i) timer.Sample(100us);
  EXPECT_EQ(timer.Lateness(), CResendTimer::kCleanLateness);
  timer.BackOff();
  timer.Reset();
  EXPECT_EQ(timer.Lateness(), CResendTimer::kCleanLateness) << "a new run starts clean";
}

// A hint from another request stands in before the first sample, and only then.
TEST(ResendTimer, AHintStandsInUntilTheFirstSample) {
  CResendTimer timer(1ms, 1s);
  timer.Hint(42ms);
  EXPECT_EQ(timer.Timeout(), 42ms);
  timer.BackOff();
  EXPECT_EQ(timer.Timeout(), 84ms);
  timer.Sample(100us);
  EXPECT_EQ(timer.Timeout(), 1ms);
  timer.Hint(5s);
  EXPECT_EQ(timer.Timeout(), 1ms) << "what was learned outweighs a hint";
  timer.Reset();
  EXPECT_EQ(timer.Timeout(), 1s);
}

// After a re-sent request's answer, the next one waits for a possible second answer: one learned
// time-out; before anything was learned, as long as that answer took after its latest copy.
TEST(ResendTimer, SecondAnswerWait) {
  CResendTimer timer(1ms, 1s);
  EXPECT_EQ(timer.SecondAnswerWait(300us), 1ms) << "a lost first copy, answered at once: the floor";
  EXPECT_EQ(timer.SecondAnswerWait(700ms), 700ms) << "a device that stalled: as long again";
  EXPECT_EQ(timer.SecondAnswerWait(3s), 1s);
  for (int i = 0; i < 20; ++i) timer.Sample(10ms);
  timer.BackOff();
  EXPECT_EQ(timer.SecondAnswerWait(300us), 15ms) << "learned: one learned time-out, not backed off";
}

}  // namespace
}  // namespace flashgate
