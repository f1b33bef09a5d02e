// SPDX-License-Identifier: Apache-2.0
#include "cli/common_options.h"

#include <gtest/gtest.h>

namespace flashgate::cli {
namespace {

// --boot-wait asks every 25 ms for as long as it says, however long that is; --retries counts
// re-sends of every request and caps the learned re-sends at that count.
TEST(CommonOptions, BootWaitAndRetriesMakeTheTiming) {
  struct {
    double seconds;
    std::uint16_t sends;
    std::uint16_t spacingMs;
  } const cases[] = {{12.0, 480, 25}, {0.2, 8, 25}, {1.01, 41, 25}, {3600.0, 65455, 55}};
  for (const auto& c : cases) {
    CCommonOptions common;
    common.bootWaitSeconds = c.seconds;
    const CSequenceTiming timing = TimingFor(common);
    EXPECT_EQ(timing.info.sends, c.sends) << c.seconds;
    EXPECT_EQ(timing.info.timeoutMs, c.spacingMs) << c.seconds;
    EXPECT_GE(std::uint64_t{timing.info.sends} * timing.info.timeoutMs, static_cast<std::uint64_t>(c.seconds * 1000)) << c.seconds;
  }
  CCommonOptions common;
  EXPECT_FALSE(TimingFor(common).resend.limitSends) << "as many re-sends as fit each request's time";
  common.retries = 0;
  common.retriesGiven = true;
  const CSequenceTiming once = TimingFor(common);
  EXPECT_TRUE(once.resend.limitSends);
  EXPECT_EQ(once.program.sends, 1);
  EXPECT_EQ(once.verify.sends, 1);
  EXPECT_EQ(once.erase.sends, 1);
}

}  // namespace
}  // namespace flashgate::cli
