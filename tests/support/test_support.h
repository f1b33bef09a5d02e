// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the tests: loopback addresses, temporary files, random data.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace flashgate::test {

// Every test uses its own 127.0.block.host so tests can run side by side.
inline std::string LoopbackAddress(int block, int host) {
  return "127.0." + std::to_string(block) + "." + std::to_string(host);
}

inline std::uint32_t NetworkAddress(const std::string& dotted) {
  in_addr parsed{};
  ::inet_pton(AF_INET, dotted.c_str(), &parsed);
  return parsed.s_addr;
}

inline std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

class CTempDir {
 public:
  CTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "flashgate-test-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data()) ? pattern : std::string{};
  }
  ~CTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string Write(const std::string& name, const std::string& contents) const {
    const auto path = (m_path / name).string();
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace flashgate::test
