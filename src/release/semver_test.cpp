// SPDX-License-Identifier: Apache-2.0
#include "release/semver.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

// Checks which texts CSemVer::Parse takes and how Compare orders the results, through the public
// functions alone.
TEST(SemVer, RefusesWhatIsNotSemanticVersioning) {
  // The last one fits the expression, but its major number has twenty digits, one more than Number
  // takes.
  for (const char* text : {"7.2", "v7.2.1", "7.2.1.0", "07.2.1", "7.02.1", "7.2.1-", "7.2.1-01", "7.2.1+", "7.2.1-a..b",
                           " 7.2.1", "7.2.1 ", "", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(CSemVer::Parse(text)) << text;
  }
  // "0a" may start with a zero because it is not a number, and build metadata such as "001" may
  // too.
  for (const char* text : {"0.0.0", "7.2.1", "7.2.1-rc.1", "7.2.1-0a.1", "7.2.1+build.5", "7.2.1-alpha-1+001"}) {
    EXPECT_TRUE(CSemVer::Parse(text)) << text;
  }
}

// The order semver.org gives as its example, and numbers compared as numbers.
TEST(SemVer, OrdersAsSemanticVersioningDoes) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.9.0", "1.10.0", "2.0.0", "10.0.0"};
  // Neighbours are compared both ways round, so a Compare that always gave one sign would fail.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = CSemVer::Parse(ascending[i]);
    const auto higher = CSemVer::Parse(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(Compare(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(Compare(*higher, *lower), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(Compare(*CSemVer::Parse("7.2.1+a"), *CSemVer::Parse("7.2.1+b")), 0);
}

}  // namespace
}  // namespace flashgate
