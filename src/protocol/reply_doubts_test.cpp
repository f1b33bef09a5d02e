// SPDX-License-Identifier: Apache-2.0
#include "protocol/reply_doubts.h"

#include <gtest/gtest.h>

#include "protocol/wire_protocol.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Clock = CReplyDoubts::Clock;

const Clock::time_point kT0 = Clock::time_point{} + 1h;

// A request of code first sent at first, last sent at last, sent sends times within a budget,
// answered at `at`; the device takes work over one copy.
CReplyDoubts::CAnswer Answer(std::uint8_t code, Clock::time_point first, Clock::time_point last, std::uint16_t sends,
                             Clock::duration budget, Clock::time_point at, Clock::duration work = 1ms) {
  return {code, first, last, sends, budget, at, {}, work};
}

// A frame sent once owes nothing. A frame sent twice and answered once may be answered again
// until the latest of its budget from its first send and its lifetime from its last: every
// answer of its code until then is drained as its own, however many came.
TEST(ReplyDoubts, AReSentRequestsAnswersAreDrainedUntilItsLifetimeHasPassed) {
  CReplyDoubts doubts(5s);
  Clock::duration since{};
  doubts.Answered(Answer(CMD_PROGRAM, kT0, kT0, 1, 3s, kT0 + 1ms));
  EXPECT_FALSE(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 1ms));
  EXPECT_FALSE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 20ms, since)) << "a copy, not an answer of ours";

  doubts.Answered(Answer(CMD_PROGRAM, kT0 + 1s, kT0 + 1s + 40ms, 2, 3s, kT0 + 1s + 41ms));
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 1s + 41ms), kT0 + 6s + 40ms)
      << "the lifetime from the last send outlasts the budget from the first";
  EXPECT_TRUE(doubts.LifetimeEndsWindow(CMD_PROGRAM));
  EXPECT_FALSE(doubts.UncheckedWaitUntil(CMD_VERIFY, kT0 + 1s + 41ms)) << "no program answer passes for a verify answer";
  EXPECT_FALSE(doubts.TakeSurplus(CMD_VERIFY, kT0 + 1500ms, since)) << "another code answers another request";
  EXPECT_TRUE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 4100ms, since)) << "held past the budget, within the lifetime";
  EXPECT_EQ(since, 3100ms) << "told from the request's first send";
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 4100ms), kT0 + 6s + 40ms)
      << "what came may have been a copy: the window is waited out whole";
  EXPECT_TRUE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 5s, since)) << "a placed answer settles nothing";
  EXPECT_FALSE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 6s + 41ms, since)) << "past the lifetime, none of ours";
  EXPECT_EQ(doubts.SurplusAnswers(), 2u);
  EXPECT_EQ(doubts.LongestSurplusLag(), 4s);
}

// With retries counted the budget may outlast the lifetime; either way the later one ends it.
TEST(ReplyDoubts, TheBudgetEndsTheWindowWhereItIsLonger) {
  CReplyDoubts doubts(500ms);
  doubts.Answered(Answer(CMD_PROGRAM, kT0, kT0 + 2s, 3, 3s, kT0 + 2s + 1ms));
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 2s), kT0 + 3s);
  EXPECT_FALSE(doubts.LifetimeEndsWindow(CMD_PROGRAM));
  Clock::duration since{};
  EXPECT_FALSE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 3s + 1ms, since));
}

// A hold that began while a window was open waits for that window's end even after it has
// passed, so the end of what was owed never falls back to the hold's start; a hold that began
// after the window closed owes nothing.
TEST(ReplyDoubts, AnUncheckedWaitKeepsTheWindowOpenWhenItsHoldBegan) {
  CReplyDoubts doubts(5s);
  doubts.Answered(Answer(CMD_PROGRAM, kT0, kT0 + 40ms, 2, 3s, kT0 + 41ms));
  doubts.Answered(Answer(CMD_PROGRAM, kT0 + 1500ms, kT0 + 1600ms, 2, 3s, kT0 + 1601ms));
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 1601ms), kT0 + 6600ms) << "the latest window";
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 1601ms), doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 2s));
  EXPECT_FALSE(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 6600ms)) << "a hold begun after it owes nothing";
  Clock::duration since{};
  ASSERT_TRUE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 2600ms, since));
  EXPECT_EQ(since, 2600ms) << "the oldest request owed is answered first";
}

// The device works through one copy at a time: a slow verify sent twice answers twice, a work
// time apart, and the window stays open for the second answer with a margin, whatever the
// budget and the lifetime say.
TEST(ReplyDoubts, AnAnswerStillOwedKeepsTheWindowOpenForTheDevicesWork) {
  CReplyDoubts doubts(500ms);
  doubts.Answered(Answer(CMD_VERIFY, kT0, kT0 + 250ms, 2, 500ms, kT0 + 400ms, 400ms));
  const auto until = doubts.UncheckedWaitUntil(CMD_VERIFY, kT0 + 400ms);
  ASSERT_TRUE(until);
  EXPECT_GT(*until, kT0 + 800ms) << "room for the second copy's 400 ms";
  EXPECT_LT(*until, kT0 + 2s);
  Clock::duration since{};
  ASSERT_TRUE(doubts.TakeSurplus(CMD_VERIFY, kT0 + 810ms, since));
  EXPECT_EQ(since, 810ms);
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_VERIFY, kT0 + 400ms), until) << "a window is never shortened";
}

// An erase sent three times: a device that erases once for each copy answers three times, an
// erase time apart; each answer gives the next that long again and a margin.
TEST(ReplyDoubts, FurtherErasesAreWaitedForOneAfterTheOther) {
  CReplyDoubts doubts;
  doubts.Answered(Answer(CMD_ERASE, kT0, kT0 + 10s, 3, 15s, kT0 + 12s));
  EXPECT_FALSE(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 12s)) << "an erase answer can pass for no frame";
  EXPECT_EQ(doubts.EraseAnswersAwaited(kT0 + 12s), 2u);
  const auto first = doubts.EraseWaitUntil(kT0 + 12s);
  ASSERT_TRUE(first);
  EXPECT_GT(*first, kT0 + 24s) << "room for a second erase of 12 s";
  EXPECT_LT(*first, kT0 + 30s);
  Clock::duration since{};
  ASSERT_TRUE(doubts.TakeSurplus(CMD_ERASE, kT0 + 24s, since));
  EXPECT_EQ(since, 24s);
  EXPECT_GT(doubts.EraseWaitUntil(kT0 + 24s).value_or(kT0), kT0 + 36s);
  ASSERT_TRUE(doubts.TakeSurplus(CMD_ERASE, kT0 + 36s, since));
  EXPECT_FALSE(doubts.EraseWaitUntil(kT0 + 36s)) << "every erase sent was answered";
  EXPECT_EQ(doubts.SurplusAnswers(), 2u);
}

// A device that erased once (the first copy was lost) never answers again: the wait ends.
TEST(ReplyDoubts, AnEraseWaitEndsWhenNoFurtherAnswerComes) {
  CReplyDoubts doubts(7s);
  doubts.Answered(Answer(CMD_ERASE, kT0, kT0 + 5s, 2, 15s, kT0 + 5020ms));
  const auto until = doubts.EraseWaitUntil(kT0 + 5020ms);
  ASSERT_TRUE(until);
  EXPECT_FALSE(doubts.EraseWaitUntil(*until));
  EXPECT_EQ(doubts.EraseAnswersAwaited(*until), 0u);
  doubts.Reset();
  EXPECT_FALSE(doubts.EraseWaitUntil(kT0 + 5020ms)) << "a new run owes nothing";
  EXPECT_EQ(doubts.Lifetime(), 7s) << "and keeps its lifetime";
}

}  // namespace
}  // namespace flashgate
