// SPDX-License-Identifier: Apache-2.0
// Test: not on Windows (its build has no libpcap, and says so)
#include "capture/wire_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "test_support.h"

namespace flashgate {
namespace {

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;  // network order, as the links hold it
}

// The packet a capture holds for a datagram: the IPv4 header with a checksum that holds, and
// the UDP header with the ports and the length as they were.
TEST(WireCapture, EachDatagramIsAnIpv4PacketWithItsUdpHeader) {
  const std::vector<std::uint8_t> payload = {0x01, 0x03, 0x10, 0x01, 0x04};
  const auto packet = Ipv4UdpPacket(Address(127, 0, 0, 1), 40000, Address(127, 0, 24, 10), 6232, 7, payload);
  ASSERT_EQ(packet.size(), 20u + 8u + payload.size());
  EXPECT_EQ(packet[0], 0x45);
  EXPECT_EQ(packet[9], 17);  // UDP
  EXPECT_EQ(packet[2] << 8 | packet[3], static_cast<int>(packet.size()));
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 12, packet.begin() + 20),
            (std::vector<std::uint8_t>{127, 0, 0, 1, 127, 0, 24, 10}));
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += static_cast<std::uint32_t>(packet[i] << 8 | packet[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu) << "the header checksum";
  EXPECT_EQ(packet[20] << 8 | packet[21], 40000);
  EXPECT_EQ(packet[22] << 8 | packet[23], 6232);
  EXPECT_EQ(packet[24] << 8 | packet[25], static_cast<int>(8 + payload.size()));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), packet.begin() + 28));
}

// A capture appears at its path only whole, when the run commits it; until then, and when the
// run never does, nothing of it is there, and nothing is left beside it.
TEST(WireCapture, TheFileIsThereOnlyOnceCommitted) {
  test::CTempDir dir;
  const std::filesystem::path path = dir.Path() / "run.pcap";
  const CCaptureEnds ends{Address(127, 0, 24, 10), 6232, Address(127, 0, 0, 1), 40000};
  const std::vector<std::uint8_t> datagram = {0x01, 0x01, 0x21, 0x10, 0x10, 0x04};
  std::string error;
  {
    CWireCapture abandoned(platform::CPcapFile::Open(path.string(), error));
    abandoned.Record(true, ends, datagram);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "an abandoned capture leaves nothing";
  auto file = platform::CPcapFile::Open(path.string(), error);
  ASSERT_TRUE(file) << error;
  CWireCapture capture(std::move(file));
  capture.Record(true, ends, datagram);
  capture.Record(false, ends, datagram);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(capture.Commit(error)) << error;
  const std::vector<std::uint8_t> bytes = FileBytes(path);
  // The pcap header (magic, link type raw IPv4 = 228), then each packet behind its 16-byte header.
  ASSERT_EQ(bytes.size(), 24u + 2 * (16u + 28u + datagram.size()));
  EXPECT_TRUE((bytes[0] == 0xD4 && bytes[1] == 0xC3) || (bytes[0] == 0xA1 && bytes[1] == 0xB2));
  EXPECT_EQ(bytes[20], 228);
  EXPECT_EQ(capture.Packets(), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator{}), 1);
}

// Only a regular file of ours (or nothing) at the path is replaced: a link, a folder or another
// user's file there is refused by name before anything is written, and what a link points at is
// left alone.
TEST(WireCapture, ALinkOrAFolderAtThePathIsRefused) {
  test::CTempDir dir;
  const std::filesystem::path target = dir.Path() / "elsewhere.pcap";
  { std::ofstream(target) << "kept"; }
  std::filesystem::create_symlink(target, dir.Path() / "link.pcap");
  std::filesystem::create_directory(dir.Path() / "folder.pcap");
  struct Case {
    const char* name;
    const char* says;
  };
  for (const Case c : {Case{"link.pcap", "symbolic link"}, Case{"folder.pcap", "not a regular file"}}) {
    std::string error;
    EXPECT_FALSE(platform::CPcapFile::Open((dir.Path() / c.name).string(), error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_EQ(FileBytes(target), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
  // Another user's file at the path (root can make one for the test; others cannot).
  if (::geteuid() == 0) {
    const std::filesystem::path theirs = dir.Path() / "theirs.pcap";
    { std::ofstream(theirs) << "theirs"; }
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(platform::CPcapFile::Open(theirs.string(), error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace flashgate
