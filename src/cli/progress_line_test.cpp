// SPDX-License-Identifier: Apache-2.0
#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace flashgate::cli {
namespace {

const std::vector<std::string> kExtras = {"12.0 KiB / 48.0 KiB", "20.1 KiB/s", "2 s left"};

struct WidthCase {
  std::size_t columns;
  std::vector<std::string> present;  // pieces that must still be there
  std::vector<std::string> absent;   // pieces dropped for room
};

class FitProgressLineWidths : public testing::TestWithParam<WidthCase> {};

// Every width gives a line shorter than the terminal (never wraps) that keeps the most telling
// pieces: the bar narrows first, then the time left, the rate and the counts go, in that order.
TEST_P(FitProgressLineWidths, FitsAndDropsTheLeastTellingFirst) {
  const WidthCase& width = GetParam();
  const std::string line = FitProgressLine("Programming", 0.25, kExtras, width.columns);
  EXPECT_LT(line.size(), width.columns) << line;
  for (const auto& piece : width.present) EXPECT_NE(line.find(piece), std::string::npos) << piece << " in " << line;
  for (const auto& piece : width.absent) EXPECT_EQ(line.find(piece), std::string::npos) << piece << " in " << line;
  EXPECT_EQ(line.find('\033'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, FitProgressLineWidths,
    testing::Values(WidthCase{120, {"Programming", "[#######.......................]", " 25%", "48.0 KiB", "KiB/s", "2 s left"}, {}},
                    WidthCase{80, {"Programming", "[####", " 25%", "48.0 KiB", "KiB/s", "2 s left"}, {"[#######"}},
                    WidthCase{60, {"Programming", "[", " 25%", "48.0 KiB"}, {"KiB/s"}},
                    WidthCase{30, {"Programming", "[", " 25%"}, {"KiB"}},
                    WidthCase{16, {"Programming"}, {"["}},
                    WidthCase{1, {}, {"P"}}),
    [](const auto& param) { return "columns" + std::to_string(param.param.columns); });

TEST(FitProgressLine, BarFillsWithTheFractionAndClampsIt) {
  EXPECT_NE(FitProgressLine("Erasing", 0.0, {}, 80).find("[" + std::string(30, '.') + "]   0%"), std::string::npos);
  EXPECT_NE(FitProgressLine("Erasing", 1.0, {}, 80).find("[" + std::string(30, '#') + "] 100%"), std::string::npos);
  EXPECT_NE(FitProgressLine("Erasing", 7.0, {}, 80).find("[" + std::string(30, '#') + "] 100%"), std::string::npos);
}

}  // namespace
}  // namespace flashgate::cli
