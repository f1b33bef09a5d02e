// SPDX-License-Identifier: Apache-2.0
#include "sequence/message_format.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

// Pins the formatter's inserts, line break and pass-through by exact output.
TEST(FormatMessage, InsertsAndLineBreaks) {
  EXPECT_EQ(FormatMessage("Onboard Bootloader Version: %1!d!.%2!d!", {1, 3}),
            "Onboard Bootloader Version: 1.3");
  // A negative value keeps its sign: inserts are signed decimals.
  EXPECT_EQ(FormatMessage("Onboard Bootloader Version: %1!d!.%2!d!", {-127, 2}),
            "Onboard Bootloader Version: -127.2");
  EXPECT_EQ(FormatMessage("Device connected"), "Device connected");
  EXPECT_EQ(FormatMessage("\n"), "\r\n");
  // The digit picks the argument, not the position in the text.
  EXPECT_EQ(FormatMessage("%2!d! before %1!d!", {7, 9}), "9 before 7");
  EXPECT_EQ(FormatMessage("100% and %3!d!", {1}), "100% and %3!d!") << "unknown inserts stay";
}

}  // namespace
}  // namespace flashgate
