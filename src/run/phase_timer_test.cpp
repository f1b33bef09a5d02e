// SPDX-License-Identifier: Apache-2.0
#include "run/phase_timer.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

using namespace std::chrono_literals;

// A run observed after every notification: a phase is reported once, when the next begins,
// with its start and its length; observing the same phase again reports nothing.
TEST(PhaseTimer, ReportsEachPhaseOnceWithItsStartAndDuration) {
  // Every time is passed in as an offset from this start, so the test never sleeps and the
  // expected spans are exact.
  const auto start = CPhaseTimer::Clock::now();
  CPhaseTimer timer(start);
  EXPECT_FALSE(timer.Observe(ESequenceState::RebootingAndAsking, start + 1ms));
  // The 50 ms observation must not move the recorded start, which stays at 1 ms.
  EXPECT_FALSE(timer.Observe(ESequenceState::WaitingForLoader, start + 50ms)) << "the same phase in other words";
  // Erasing closes the wait: 201 - 1 gives its 200 ms.
  const auto waited = timer.Observe(ESequenceState::Erasing, start + 201ms);
  // Stops the test here if empty, since the next lines dereference it.
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->phase, "waiting for boot loader");
  // The tolerance absorbs rounding in the conversion to double seconds.
  EXPECT_NEAR(waited->startS, 0.001, 1e-9);
  EXPECT_NEAR(waited->durationS, 0.200, 1e-9);
  EXPECT_FALSE(timer.Observe(ESequenceState::Erasing, start + 250ms));
  const auto erased = timer.Observe(ESequenceState::Programming, start + 281ms);
  ASSERT_TRUE(erased);
  EXPECT_EQ(erased->phase, "erasing");
  EXPECT_NEAR(erased->startS, 0.201, 1e-9);
  // Counted from the first Erasing at 201 ms, not the repeat at 250: 281 - 201 is 80 ms.
  EXPECT_NEAR(erased->durationS, 0.080, 1e-9);
  const auto last = timer.Observe(ESequenceState::Idle, start + 1281ms);
  ASSERT_TRUE(last) << "the end of the run closes the last phase";
  EXPECT_EQ(last->phase, "programming");
  EXPECT_NEAR(last->durationS, 1.0, 1e-9);
  EXPECT_FALSE(timer.Observe(ESequenceState::Idle, start + 2s));
  EXPECT_FALSE(timer.Interrupt(start + 3s)) << "a run that ended has no open phase";
}

// The length runs from the phase's own start, not the run's: 600 - 100 gives 0.5 s.
TEST(PhaseTimer, InterruptReportsTheOpenPhaseSoFar) {
  const auto start = CPhaseTimer::Clock::now();
  CPhaseTimer timer(start);
  timer.Observe(ESequenceState::Programming, start + 100ms);
  const auto open = timer.Interrupt(start + 600ms);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->phase, "programming");
  EXPECT_TRUE(open->interrupted);
  EXPECT_NEAR(open->durationS, 0.5, 1e-9);
}

}  // namespace
}  // namespace flashgate
