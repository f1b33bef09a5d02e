// SPDX-License-Identifier: Apache-2.0
#include "run/firmware_load.h"

#include <gtest/gtest.h>

#include <string>

#include "checksum/sha256.h"
#include "image/hex_writer.h"
#include "test_support.h"

namespace flashgate {
namespace {

struct DigestCase {
  const char* name;
  std::string text;
};

std::string Records(std::size_t bytes) {
  const auto data = test::RandomBytes(bytes, 11);
  return WriteHex(0x1D000000, data, 16);
}

std::string Repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

class FirmwareDigests : public testing::TestWithParam<DigestCase> {};

// A HEX file is checked and hashed as it is read, a piece at a time: its digest is still that of
// every byte on disk (sha256sum's), and a change anywhere in the file is told before a run.
TEST_P(FirmwareDigests, AreOfTheWholeFileAndTellAnyChange) {
  const test::CTempDir dir;
  const std::string path = dir.Write("fw.hex", GetParam().text);
  const CFirmwareLoad load = LoadFirmware(path, true);
  ASSERT_TRUE(load.ok) << load.error;
  EXPECT_EQ(load.file.Sha256(), Sha256Hex(GetParam().text));
  std::string why;
  EXPECT_TRUE(FileIsAsLoaded(load.file, why)) << why;

  std::string changed = GetParam().text;
  changed.back() = changed.back() == 'x' ? 'y' : 'x';
  dir.Write("fw.hex", changed);
  EXPECT_FALSE(FileIsAsLoaded(load.file, why));
  EXPECT_EQ(why, path + " has changed on disk since it was loaded; it was not flashed");
  std::filesystem::remove(path);
  EXPECT_FALSE(FileIsAsLoaded(load.file, why));
  EXPECT_NE(why.find(path + " cannot be read again ("), std::string::npos) << why;

  EXPECT_TRUE(LoadFirmware(path + ".none", false).error.find("cannot open") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareDigests,
    testing::Values(DigestCase{"Small", Records(64)},
                    // Many pieces, and a last line cut across two of them.
                    DigestCase{"ManyPieces", Records(100000)},
                    DigestCase{"ByteOrderMark", "\xEF\xBB\xBF" + Records(64)},
                    // The check stops at a Ctrl-Z; the digest does not.
                    DigestCase{"AfterCtrlZ", Records(64) + "\x1A\r\n" + Repeated("not read by the check\r\n", 8000)}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace flashgate
