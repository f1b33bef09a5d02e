// SPDX-License-Identifier: Apache-2.0
// SHA-256 from the system's crypto provider: OpenSSL on Linux, CNG (BCrypt) on Windows, so no
// hash is written here by hand. A file can be hashed in pieces as it is read, so its text never
// has to be held whole for its digest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace flashgate::platform {

using CSha256Value = std::array<std::uint8_t, 32>;

class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of every byte given; empty when the provider failed at any step. Once only.
  std::optional<CSha256Value> Finish();

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_impl;
};

// Empty when the provider failed.
inline std::optional<CSha256Value> Sha256Digest(std::string_view bytes) {
  CSha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

}  // namespace flashgate::platform
