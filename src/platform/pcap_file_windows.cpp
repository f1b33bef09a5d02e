// SPDX-License-Identifier: Apache-2.0
#include "platform/pcap_file.h"

namespace flashgate::platform {

// Refuses packet captures in a build without libpcap: Open fails for every path and hands back no
// object, so Write and Commit are here only to complete the interface.
struct CPcapFile::CImpl {};

CPcapFile::~CPcapFile() = default;

std::unique_ptr<CPcapFile> CPcapFile::Open(const std::string& path, std::string& error) {
  error = "--pcap " + path + ": this build has no libpcap, so it cannot write captures; run it on Linux, or use --trace";
  return nullptr;
}

void CPcapFile::Write(std::int64_t, std::span<const std::uint8_t>) {}

bool CPcapFile::Commit(std::string& error) {
  error = "this build has no libpcap";
  return false;
}

}  // namespace flashgate::platform
