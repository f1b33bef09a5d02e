// SPDX-License-Identifier: Apache-2.0
// A capture file as Wireshark and tshark read it (pcap, link type raw IPv4), written with
// libpcap's own writer. It is written beside its path under a name of its own and renamed over
// the path only by Commit, so a run that stops half way never leaves half a capture where a
// whole one was: a path that is a symbolic link, not a regular file or another user's file is
// refused before a byte is written, as the path may be on a shared folder. The Windows build has no libpcap: there
// Open says so.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace flashgate::platform {

class CPcapFile {
 public:
  ~CPcapFile();
  CPcapFile(const CPcapFile&) = delete;
  CPcapFile& operator=(const CPcapFile&) = delete;

  // path in UTF-8; nullptr with why ("--pcap PATH: it is a symbolic link", "... cannot be
  // written: REASON", "this build has no libpcap").
  static std::unique_ptr<CPcapFile> Open(const std::string& path, std::string& error);
  // One IPv4 packet, at microseconds since 1970. Not thread-safe: one writer at a time.
  void Write(std::int64_t microseconds, std::span<const std::uint8_t> packet);
  // Flushed, synced and renamed over the path; false with why. Without it the file goes.
  bool Commit(std::string& error);
  const std::string& Path() const { return m_path; }

 private:
  CPcapFile() = default;
  struct CImpl;
  std::unique_ptr<CImpl> m_impl;
  std::string m_path;
};

}  // namespace flashgate::platform
