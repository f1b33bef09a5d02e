// SPDX-License-Identifier: Apache-2.0
#include "protocol/quiet_guard.h"

#include <gtest/gtest.h>

#include "protocol/wire_protocol.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Clock = CQuietGuard::Clock;

const Clock::time_point kT0 = Clock::time_point{} + 1h;

// A reply at `at` to a request sent once, latency before.
void Accept(CQuietGuard& guard, std::uint8_t code, Clock::time_point at, Clock::duration latency) {
  guard.Accepted(code, at, at - latency, at - latency);
}

TEST(QuietGuard, OnlyUncheckedRequestsWaitUntilACopyIsSeen) {
  CQuietGuard guard;
  Accept(guard, CMD_PROGRAM, kT0, 200us);
  EXPECT_EQ(guard.QuietFor(false), Clock::duration::zero());
  EXPECT_EQ(guard.QuietFor(true), 50ms);
  EXPECT_FALSE(guard.CopiesSeen());
  // A frame of a code never answered is a stray, not a copy: it tells no lag.
  EXPECT_FALSE(guard.Unanswered(CMD_VERIFY, kT0 + 5ms));
  EXPECT_FALSE(guard.CopiesSeen());
}

struct LagCase {
  const char* name;
  Clock::duration lag;
  Clock::duration quiet;           // for every request, once the copy was seen
  Clock::duration uncheckedQuiet;  // for a request nothing else checks
};

class QuietGuardLags : public testing::TestWithParam<LagCase> {};

// Half as long again as the latest copy, plus a floor; at least the unchecked floor where
// nothing else checks; never more than the cap.
TEST_P(QuietGuardLags, SpellFollowsTheLatestCopy) {
  const LagCase& c = GetParam();
  CQuietGuard guard;
  Accept(guard, CMD_PROGRAM, kT0, 10us);
  EXPECT_EQ(guard.Unanswered(CMD_PROGRAM, kT0 + c.lag), c.lag);
  EXPECT_TRUE(guard.CopiesSeen());
  EXPECT_EQ(guard.QuietFor(false), c.quiet);
  EXPECT_EQ(guard.QuietFor(true), c.uncheckedQuiet);
}

INSTANTIATE_TEST_SUITE_P(Lags, QuietGuardLags,
                         testing::Values(LagCase{"BackToBack", 40us, 1060us, 50ms},
                                         LagCase{"ThirtyMs", 30ms, 46ms, 50ms},
                                         LagCase{"Eighty", 80ms, 121ms, 121ms},
                                         LagCase{"PastTheCap", 400ms, 250ms, 250ms}),
                         [](const auto& param) { return std::string(param.param.name); });

// One copy held up (by the scheduler, say) lengthens the spell for a while, not for the run;
// a request nothing else checks still waits for the longest lag of the run.
TEST(QuietGuard, OneLateCopyAgesOutExceptWhereNothingElseChecks) {
  CQuietGuard guard;
  auto at = kT0;
  Accept(guard, CMD_PROGRAM, at, 10us);
  guard.Unanswered(CMD_PROGRAM, at + 80ms);
  EXPECT_EQ(guard.QuietFor(false), 121ms);
  for (int i = 0; i < 32; ++i) {
    at += 2ms;
    Accept(guard, CMD_PROGRAM, at, 10us);
    guard.Unanswered(CMD_PROGRAM, at + 100us);
  }
  EXPECT_EQ(guard.QuietFor(false), 1150us);
  EXPECT_EQ(guard.QuietFor(true), 121ms);
  EXPECT_EQ(guard.LongestCopyLag(), 80ms);
}

// An erase reply can answer no frame and no block: one that comes late (a device that erased
// twice, say) switches no spell on and leaves the verdict as it was.
TEST(QuietGuard, LateEraseReplySwitchesNothingOn) {
  CQuietGuard guard;
  Accept(guard, CMD_ERASE, kT0, 6s);
  EXPECT_FALSE(guard.Unanswered(CMD_ERASE, kT0 + 5s));
  EXPECT_FALSE(guard.CopiesSeen());
  EXPECT_EQ(guard.QuietFor(false), Clock::duration::zero());
  EXPECT_EQ(guard.QuietFor(true), 50ms);
  guard.SentUnchecked(50ms, true);
  EXPECT_TRUE(guard.SkipRuledOut());
  Accept(guard, CMD_PROGRAM, kT0 + 6s, 100us);
  guard.Unanswered(CMD_PROGRAM, kT0 + 6s + 300ms);
  EXPECT_FALSE(guard.SkipRuledOut()) << "a program reply 300 ms late could have";
}

// What an operator is shown is the lag from the request, which a re-send makes far longer than
// the lag behind the reply that the spells follow.
TEST(QuietGuard, LagIsToldFromTheRequestsFirstSend) {
  CQuietGuard guard;
  guard.Accepted(CMD_PROGRAM, kT0 + 1s, kT0 + 1s - 100us, kT0);
  EXPECT_EQ(guard.Unanswered(CMD_PROGRAM, kT0 + 1s + 20ms), 20ms);
  EXPECT_EQ(guard.LongestCopyLag(), 20ms);
  EXPECT_EQ(guard.LongestLagFromRequest(), 1020ms);
}

TEST(QuietGuard, ProgramLatencyCountsAndEraseTimeDoesNot) {
  CQuietGuard guard;
  Accept(guard, CMD_ERASE, kT0, 3s);
  EXPECT_EQ(guard.QuietFor(true), 50ms);
  Accept(guard, CMD_PROGRAM, kT0, 40ms);
  EXPECT_EQ(guard.QuietFor(true), 61ms);
}

struct VerdictCase {
  const char* name;
  Clock::duration sentAfter;  // the spell before the one unchecked request
  bool reached;
  Clock::duration copyLag;    // 0: no copy
  bool ruledOut;
};

class QuietGuardVerdicts : public testing::TestWithParam<VerdictCase> {};

// Judged over the whole run: a copy later than the spell an unchecked request had, even one
// seen after it was sent, means that request may have been answered by it.
TEST_P(QuietGuardVerdicts, SkipIsRuledOutOnlyWhenEveryCopyCameSooner) {
  const VerdictCase& c = GetParam();
  CQuietGuard guard;
  Accept(guard, CMD_PROGRAM, kT0, 100us);
  guard.SentUnchecked(c.sentAfter, c.reached);
  if (c.copyLag > Clock::duration::zero()) guard.Unanswered(CMD_PROGRAM, kT0 + c.copyLag);
  EXPECT_EQ(guard.SkipRuledOut(), c.ruledOut);
  guard.Reset();
  EXPECT_TRUE(guard.SkipRuledOut()) << "a new run starts clean";
  EXPECT_FALSE(guard.CopiesSeen());
}

INSTANTIATE_TEST_SUITE_P(Verdicts, QuietGuardVerdicts,
                         testing::Values(VerdictCase{"NoCopy", 50ms, true, {}, true},
                                         VerdictCase{"CopySooner", 50ms, true, 30ms, true},
                                         VerdictCase{"CopyLater", 50ms, true, 60ms, false},
                                         VerdictCase{"CopyAsLate", 50ms, true, 50ms, false},
                                         VerdictCase{"HoldCutShort", 50ms, false, {}, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace flashgate
