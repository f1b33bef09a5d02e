// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the tests: loopback addresses, temporary files, random data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "platform/utf8.h"

namespace flashgate::test {

// Every test uses its own 127.0.block.host so tests can run side by side.
inline std::string LoopbackAddress(int block, int host) {
  return "127.0." + std::to_string(block) + "." + std::to_string(host);
}

inline std::uint32_t NetworkAddress(const std::string& dotted) { return platform::ParseIpv4(dotted).value_or(0); }

inline std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

class CTempDir {
 public:
  // A new folder of its own: a random name, made only if it was not there.
  CTempDir() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("flashgate-test-" + std::to_string(entropy()));
      std::error_code failed;
      if (std::filesystem::create_directory(candidate, failed)) m_path = candidate;
    }
  }
  ~CTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  // name in UTF-8; the path returned is UTF-8 too.
  std::string Write(const std::string& name, const std::string& contents) const {
    const auto path = m_path / platform::PathFromUtf8(name);
    std::ofstream(path, std::ios::binary) << contents;
    return platform::PathToUtf8(path);
  }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace flashgate::test
