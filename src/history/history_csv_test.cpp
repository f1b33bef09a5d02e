// SPDX-License-Identifier: Apache-2.0
#include "history/history_csv.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

// Whether the CSV of a row with this unit holds cell as a whole field.
bool HasCell(const std::string& unit, const std::string& cell) {
  CHistoryRow row;
  row.unit = unit;
  return HistoryCsv({row}).find("," + cell + ",") != std::string::npos;
}

// A text a spreadsheet would run as a formula is written as text; plain text and numbers are
// written as they are, quoted where RFC 4180 says.
TEST(HistoryCsv, TextThatLooksLikeAFormulaIsWrittenAsText) {
  const struct {
    const char* unit;
    const char* cell;
  } cases[] = {
      {"SN-0042", "SN-0042"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1", "'+1"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rx", "\"'\rx\""},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) {
    CHistoryRow row;
    row.unit = c.unit;
    EXPECT_TRUE(HasCell(c.unit, c.cell)) << HistoryCsv({row});
  }
  CHistoryRow row;
  row.resends = -1;  // a number stays a number, however it begins
  EXPECT_NE(HistoryCsv({row}).find(",-1,"), std::string::npos);
}

}  // namespace
}  // namespace flashgate
