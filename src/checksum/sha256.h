// SPDX-License-Identifier: Apache-2.0
// SHA-256, for naming a firmware file in the run history: which bytes were flashed, whatever the
// file is called. Computed by the system's crypto provider (platform/sha256_digest).
#pragma once

#include <string>
#include <string_view>

#include "platform/sha256_digest.h"

namespace flashgate {

// The digest as 64 lower-case hex digits; empty when the provider failed.
std::string Sha256Hex(std::string_view bytes);

// The same, of bytes given in pieces.
class CSha256Hex {
 public:
  void Update(std::string_view bytes) { m_hash.Update(bytes); }
  std::string Finish();

 private:
  platform::CSha256 m_hash;
};

}  // namespace flashgate
