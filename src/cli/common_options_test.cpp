// SPDX-License-Identifier: Apache-2.0
#include "cli/common_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace flashgate::cli {
namespace {

using namespace std::chrono_literals;

CSequenceTiming TimingFor(const CCommonOptions& common) {
  CSequenceTiming timing;
  std::string error;
  EXPECT_TRUE(cli::TimingFor(common, timing, error)) << error;
  return timing;
}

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

#if !defined(_WIN32)
// The option wins over the variable, which wins over the table's 5 s; a variable that holds no
// lifetime is refused with its name, never taken for the default.
TEST(CommonOptions, ReplyLifetimeComesFromTheOptionElseTheVariable) {
  ::unsetenv("FLASHGATE_REPLY_LIFETIME");
  CCommonOptions common;
  EXPECT_EQ(TimingFor(common).quiet.replyLifetime, 5s);
  ::setenv("FLASHGATE_REPLY_LIFETIME", "2.5", 1);
  EXPECT_EQ(TimingFor(common).quiet.replyLifetime, 2500ms);
  common.replyLifetimeSeconds = 30.0;
  EXPECT_EQ(TimingFor(common).quiet.replyLifetime, 30s);
  common.replyLifetimeSeconds.reset();
  for (const char* bad : {"0.1", "601", "5s", "nan", ""}) {
    ::setenv("FLASHGATE_REPLY_LIFETIME", bad, 1);
    CSequenceTiming timing;
    std::string error;
    if (*bad == '\0') {
      EXPECT_TRUE(cli::TimingFor(common, timing, error)) << "an empty variable is not set";
      continue;
    }
    EXPECT_FALSE(cli::TimingFor(common, timing, error)) << bad;
    EXPECT_EQ(error.rfind("FLASHGATE_REPLY_LIFETIME: ", 0), 0u) << error;
  }
  ::unsetenv("FLASHGATE_REPLY_LIFETIME");
}
#endif

}  // namespace
}  // namespace flashgate::cli
