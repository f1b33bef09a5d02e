// SPDX-License-Identifier: Apache-2.0
#include "protocol/reply_doubts.h"

#include <gtest/gtest.h>

#include "protocol/wire_protocol.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Clock = CReplyDoubts::Clock;

const Clock::time_point kT0 = Clock::time_point{} + 1h;

// A frame sent twice (1 s apart, 3 s budget) and answered once may be answered once more, within
// its budget; a frame sent once owes nothing.
TEST(ReplyDoubts, AReSentRequestOwesOneAnswerPerExtraCopyWithinItsBudget) {
  CReplyDoubts doubts;
  Clock::duration since{};
  doubts.Answered(CMD_PROGRAM, kT0, 1, 3s, kT0 + 1ms);
  EXPECT_FALSE(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 1ms));
  EXPECT_FALSE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 20ms, since)) << "a copy, not an answer of ours";

  doubts.Answered(CMD_PROGRAM, kT0 + 1s, 2, 3s, kT0 + 1s + 1ms);
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 1s + 1ms), kT0 + 4s) << "the whole budget from the first send";
  EXPECT_FALSE(doubts.UncheckedWaitUntil(CMD_VERIFY, kT0 + 1s + 1ms)) << "no program answer passes for a verify answer";
  EXPECT_FALSE(doubts.TakeSurplus(CMD_VERIFY, kT0 + 1500ms, since)) << "another code answers another request";
  EXPECT_TRUE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 2500ms, since));
  EXPECT_EQ(since, 1500ms) << "told from the request's first send";
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 2500ms), kT0 + 4s)
      << "what came may have been a copy: the budget is waited out whole";
  EXPECT_FALSE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 2600ms, since)) << "one answer per extra copy";
  EXPECT_EQ(doubts.SurplusAnswers(), 1u);
  EXPECT_EQ(doubts.LongestSurplusLag(), 1500ms);
}

TEST(ReplyDoubts, AnAnswerAfterTheBudgetIsNoneOfOurs) {
  CReplyDoubts doubts;
  Clock::duration since{};
  doubts.Answered(CMD_PROGRAM, kT0, 3, 3s, kT0 + 2s);
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 2s), kT0 + 3s);
  EXPECT_FALSE(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 3s)) << "past the budget nothing is waited for";
  EXPECT_FALSE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 3s + 1ms, since));
}

// The latest budget of the re-sent requests is what an unchecked request waits for.
TEST(ReplyDoubts, AnUncheckedRequestWaitsForTheLatestBudget) {
  CReplyDoubts doubts;
  doubts.Answered(CMD_PROGRAM, kT0, 2, 3s, kT0 + 1s);
  doubts.Answered(CMD_PROGRAM, kT0 + 1500ms, 2, 3s, kT0 + 2500ms);
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 2500ms), kT0 + 4500ms);
  Clock::duration since{};
  ASSERT_TRUE(doubts.TakeSurplus(CMD_PROGRAM, kT0 + 2600ms, since));
  EXPECT_EQ(since, 2600ms) << "the oldest request owed is answered first";
  EXPECT_EQ(doubts.UncheckedWaitUntil(CMD_PROGRAM, kT0 + 2600ms), kT0 + 4500ms);
}

// An erase sent three times: a device that erases once for each copy answers three times, an
// erase time apart; each answer gives the next that long again and a margin.
TEST(ReplyDoubts, FurtherErasesAreWaitedForOneAfterTheOther) {
  CReplyDoubts doubts;
  doubts.Answered(CMD_ERASE, kT0, 3, 15s, kT0 + 12s);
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
  CReplyDoubts doubts;
  doubts.Answered(CMD_ERASE, kT0, 2, 15s, kT0 + 5020ms);
  const auto until = doubts.EraseWaitUntil(kT0 + 5020ms);
  ASSERT_TRUE(until);
  EXPECT_FALSE(doubts.EraseWaitUntil(*until));
  EXPECT_EQ(doubts.EraseAnswersAwaited(*until), 0u);
  doubts.Reset();
  EXPECT_FALSE(doubts.EraseWaitUntil(kT0 + 5020ms)) << "a new run owes nothing";
}

}  // namespace
}  // namespace flashgate
