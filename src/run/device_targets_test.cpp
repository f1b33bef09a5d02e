// SPDX-License-Identifier: Apache-2.0
#include "run/device_targets.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

std::vector<std::string> Texts(const std::vector<CTarget>& targets) {
  std::vector<std::string> texts;
  for (const CTarget& target : targets) texts.push_back(target.text + (target.unit.empty() ? "" : " " + target.unit));
  return texts;
}

// A pasted list or a typed range adds every unit it names, or nothing: a near-miss never turns
// into a shorter list or another address.
TEST(DeviceTargets, AListAddsAllOrNothing) {
  struct Case {
    const char* text;
    std::vector<std::string> added;  // empty: refused
    const char* error;
  };
  const Case cases[] = {
      {"127.0.0.11-13", {"127.0.0.11", "127.0.0.12", "127.0.0.13"}, ""},
      {"127.0.0.20\xE2\x80\x93" "21", {"127.0.0.20", "127.0.0.21"}, ""},
      {"127.0.0.5 SN-0005\n\n# spare\n127.0.0.6\tSN-0006\r\n", {"127.0.0.5 SN-0005", "127.0.0.6 SN-0006"}, ""},
      {"127.0.0.30-29", {}, "pasted:1: invalid range '127.0.0.30-29': the last octet runs from 30 up to at most 255"},
      {"127.0.0.250-300", {}, "pasted:1: invalid range"},
      {"127.0.0.1-3 SN-1", {}, "pasted:1: a range of addresses takes no unit"},
      {"127.0.0.40\n127.0.0.4O", {}, "pasted:2: invalid device address '127.0.0.4O'"},
      {"127.0.0.9", {}, "pasted:1: duplicate device address 127.0.0.9 (already given in the list, unit SN-9)"},
      {"127.0.0.41 SN-9", {}, "pasted:1: unit SN-9 is given twice (already at 127.0.0.9)"},
      // As editors save lists: a byte-order mark before the first line is no part of it; one
      // elsewhere, and a UTF-16 file, are refused with what is invisible spelled out.
      {"\xEF\xBB\xBF" "127.0.0.50 SN-50\r\n", {"127.0.0.50 SN-50"}, ""},
      {"127.0.0.51\n\xEF\xBB\xBF" "127.0.0.52", {}, "pasted:2: invalid device address 'U+FEFF127.0.0.52'"},
      {"127.0.0.53 SN\x7F" "53", {}, "pasted:1: invalid unit 'SNU+007F53'"},
      {"\xFF\xFE" "1", {}, "pasted: UTF-16 text: save it as UTF-8"},
  };
  for (const Case& c : cases) {
    std::vector<CTarget> targets;
    std::string error;
    ASSERT_TRUE(AddTargetList("127.0.0.9 SN-9", "before", targets, error)) << error;
    const bool added = AddTargetList(c.text, "pasted", targets, error);
    EXPECT_EQ(added, !c.added.empty()) << c.text << ": " << error;
    if (added) {
      std::vector<std::string> expected{"127.0.0.9 SN-9"};
      expected.insert(expected.end(), c.added.begin(), c.added.end());
      EXPECT_EQ(Texts(targets), expected) << c.text;
    } else {
      EXPECT_EQ(Texts(targets), std::vector<std::string>{"127.0.0.9 SN-9"}) << c.text << ": the list is unchanged";
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
    }
  }
}

}  // namespace
}  // namespace flashgate
