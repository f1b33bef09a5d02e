// SPDX-License-Identifier: Apache-2.0
#include "sequence/remembered_answers.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

// Checks the resend time, work time and run count worked out from a history of samples, for erase
// and verify alike. Small builders make samples that hold one of the two times and string them
// into histories. Each table row pairs a history and a question with the expected answer, and a
// single parameterized body puts the question to the function the row selects.
CAnswerSample Erase(double ms, std::string version = "1.2") { return {std::move(version), ms, std::nullopt, 0}; }
CAnswerSample Verify(double ms, std::uint32_t length, std::string version = "1.2") {
  return {std::move(version), std::nullopt, ms, length};
}
CAnswerSamples Repeat(const CAnswerSample& sample, std::size_t times) { return CAnswerSamples(times, sample); }
// The samples of first stay in front, so they stand for the newer runs.
CAnswerSamples Join(CAnswerSamples first, const CAnswerSamples& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

struct CRememberCase {
  const char* name;
  CAnswerSamples samples;  // newest first
  std::string loaderVersion;
  std::uint32_t verifyLength;  // 0: the erase is asked about
  std::chrono::milliseconds spacing;
  // When this is empty the test returns before it looks at workTime and runs, so such rows leave
  // both at their defaults.
  std::optional<Duration> resendAfter;  // empty: nothing remembered
  Duration workTime{};
  std::size_t runs = 0;
};

class Remembering : public testing::TestWithParam<CRememberCase> {};

TEST_P(Remembering, TheSlowestOfTheLastRunsTwiceOverWithinBounds) {
  const CRememberCase& c = GetParam();
  const auto remembered = c.verifyLength == 0 ? RememberedErase(c.samples, c.loaderVersion, c.spacing)
                                              : RememberedVerify(c.samples, c.loaderVersion, c.verifyLength, c.spacing);
  // An ASSERT ends the test on a mismatch, so the dereferences below are reached only when both
  // optionals hold a value.
  ASSERT_EQ(remembered.has_value(), c.resendAfter.has_value());
  if (!remembered) return;
  EXPECT_EQ(remembered->resendAfter, *c.resendAfter);
  EXPECT_EQ(remembered->workTime, c.workTime);
  EXPECT_EQ(remembered->runs, c.runs);
}

// In SlowestOfThree the 150 ms sample belongs to another loader, so 140 ms is doubled to 280. For
// a verify of 4096 bytes the lengths 2048 to 8192 count: 3000 and 8192 are in, 1000 and 8193 are
// out, and the slower 50 ms gives 100. The row names become part of the test names, so each must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Remembering,
    testing::Values(
        CRememberCase{"NoHistory", {}, "1.2", 0, 5000ms, {}},
        CRememberCase{"LoaderGaveNoVersion", {Erase(300, "")}, "", 0, 5000ms, {}},
        CRememberCase{"OnlyAnotherLoader", {Erase(300, "1.3")}, "1.2", 0, 5000ms, {}},
        CRememberCase{"SlowestOfThree", {Erase(100), Erase(150, "1.3"), Erase(140), Erase(120)}, "1.2", 0, 5000ms, 280ms,
                      140ms, 3},
        CRememberCase{"NeverUnderTheFloor", {Erase(3)}, "1.2", 0, 5000ms, 100ms, 3ms, 1},
        CRememberCase{"NeverOverTheSpacing", {Erase(4000)}, "1.2", 0, 5000ms, 5000ms, 4000ms, 1},
        CRememberCase{"ASpacingUnderTheFloorHolds", {Erase(10)}, "1.2", 0, 50ms, 50ms, 10ms, 1},
        // Only the last twenty of the loader's runs count: an old slow one is forgotten.
        CRememberCase{"OnlyTheLastTwenty", Join(Repeat(Erase(200), 20), {Erase(900)}), "1.2", 0, 5000ms, 400ms, 200ms,
                      20},
        // A run whose erase was sent twice recorded none, and takes no place among the twenty.
        CRememberCase{"RunsWithoutAnEraseAnswerDoNotCount", Join(Repeat(Verify(5, 10), 25), {Erase(250)}), "1.2", 0,
                      5000ms, 500ms, 250ms, 1},
        // A verify over about as many bytes: half to twice the length.
        CRememberCase{"VerifyOfASimilarRange", {Verify(900, 1000), Verify(30, 3000), Verify(50, 8192), Verify(2000, 8193)},
                      "1.2", 4096, 5000ms, 100ms, 50ms, 2},
        CRememberCase{"VerifyOfNoSimilarRange", {Verify(30, 100)}, "1.2", 4096, 5000ms, {}},
        CRememberCase{"AnEraseSampleSaysNothingOfVerify", {Erase(300)}, "1.2", 4096, 5000ms, {}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace flashgate
