// SPDX-License-Identifier: Apache-2.0
#include "platform/pcap_file.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace flashgate::platform {

// DLT_IPV4: each packet is an IPv4 header and what it carries, nothing below it.
constexpr int kRawIpv4 = 228;
constexpr int kSnapshot = 65535;

struct CPcapFile::CImpl {
  pcap_t* dead = nullptr;
  pcap_dumper_t* dumper = nullptr;
  std::string temporary;
  bool committed = false;

  ~CImpl() {
    if (dumper != nullptr) pcap_dump_close(dumper);
    if (dead != nullptr) pcap_close(dead);
    if (!committed && !temporary.empty()) ::unlink(temporary.c_str());
  }
};

CPcapFile::~CPcapFile() = default;

namespace {

// What is at path, if anything, may be replaced: nothing, or a regular file.
bool MayReplace(const std::string& path, std::string& error) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    error = "--pcap " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    error = "--pcap " + path + ": it is a symbolic link; name the file itself";
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "--pcap " + path + ": it is not a regular file";
    return false;
  }
  // In a folder others write to, a file of someone else's at the path is theirs, not a capture
  // to replace.
  if (status.st_uid != ::geteuid()) {
    error = "--pcap " + path + ": it belongs to another user";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CPcapFile> CPcapFile::Open(const std::string& path, std::string& error) {
  if (path.empty() || !MayReplace(path, error)) {
    if (path.empty()) error = "--pcap needs a file name";
    return nullptr;
  }
  std::unique_ptr<CPcapFile> file(new CPcapFile);
  file->m_path = path;
  file->m_impl = std::make_unique<CImpl>();
  CImpl& impl = *file->m_impl;
  // Beside the target, so the rename stays within its file system; made anew (O_EXCL), never
  // through a link someone left under that name.
  std::string pattern = path + ".partial-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "--pcap " + path + ": cannot be written: " + std::strerror(errno);
    return nullptr;
  }
  impl.temporary = pattern;
  // As any file the user makes here: mkostemp makes it for its owner alone.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) {
    error = "--pcap " + path + ": cannot be written: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  impl.dead = pcap_open_dead(kRawIpv4, kSnapshot);
  impl.dumper = impl.dead != nullptr ? pcap_dump_fopen(impl.dead, stream) : nullptr;
  if (impl.dumper == nullptr) {
    error = "--pcap " + path + ": cannot be written: " + (impl.dead != nullptr ? pcap_geterr(impl.dead) : "libpcap failed");
    std::fclose(stream);
    return nullptr;
  }
  return file;
}

void CPcapFile::Write(std::int64_t microseconds, std::span<const std::uint8_t> packet) {
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(microseconds / 1000000);
  header.ts.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
  header.caplen = header.len = static_cast<bpf_u_int32>(packet.size());
  pcap_dump(reinterpret_cast<u_char*>(m_impl->dumper), &header, packet.data());
}

bool CPcapFile::Commit(std::string& error) {
  CImpl& impl = *m_impl;
  std::FILE* stream = pcap_dump_file(impl.dumper);
  const bool written = pcap_dump_flush(impl.dumper) == 0 && ::fsync(::fileno(stream)) == 0;
  const int writeError = errno;
  pcap_dump_close(impl.dumper);
  impl.dumper = nullptr;
  if (!written) {
    error = "the capture " + m_path + " could not be written: " + std::strerror(writeError);
    return false;
  }
  // Checked again at the end: what was put at the path meanwhile is not replaced blindly.
  if (!MayReplace(m_path, error) || ::rename(impl.temporary.c_str(), m_path.c_str()) != 0) {
    if (error.empty()) error = "the capture " + m_path + " could not be put in place: " + std::strerror(errno);
    return false;
  }
  impl.committed = true;
  return true;
}

}  // namespace flashgate::platform
