// SPDX-License-Identifier: Apache-2.0
// A release key pair as a release engineer makes one, with the openssl program: FOLDER/NAME.pem
// (the private key) and FOLDER/NAME.pub (its public half).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "checksum/sha256.h"
#include "child_process.h"
#include "platform/signature.h"
#include "release/release_file.h"

namespace flashgate::test {

inline bool MakeReleaseKey(const std::string& folder, const std::string& name) {
  const std::string key = folder + "/" + name;
  return Run({"/usr/bin/openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key + ".pem"}, folder)
                 .exitCode == 0 &&
         Run({"/usr/bin/openssl", "ec", "-in", key + ".pem", "-pubout", "-out", key + ".pub"}, folder).exitCode == 0;
}

// A release file around manifestText, signed by the private key at keyPath with signature
// written as given (shaped: for a signature in another form), in the file's canonical form: what
// someone holding the key could make by hand, whatever release make would refuse to write.
inline std::string SignedRelease(const std::string& manifestText, const std::string& keyPath,
                                 std::vector<std::uint8_t> (*shaped)(std::vector<std::uint8_t>) = nullptr) {
  std::vector<std::uint8_t> signature;
  std::vector<std::uint8_t> key;
  std::string error;
  if (!platform::SignP256(keyPath, manifestText, signature, key, error)) return {};
  if (shaped != nullptr) signature = shaped(signature);
  const auto hex = [](const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) text += std::string{digits[b >> 4], digits[b & 15]};
    return text;
  };
  const nlohmann::json file = {{"format", kReleaseFormat},
                               {"format_version", kReleaseFormatVersion},
                               {"manifest", manifestText},
                               {"signature",
                                {{"algorithm", kReleaseAlgorithm},
                                 {"key_sha256", KeyFingerprint(key)},
                                 {"public_key", hex(key)},
                                 {"value", hex(signature)}}}};
  return file.dump() + "\n";
}

// The two INTEGERs of a DER ECDSA signature (r, s), each as its big-endian bytes.
inline void SplitSignature(const std::vector<std::uint8_t>& der, std::vector<std::uint8_t>& r, std::vector<std::uint8_t>& s) {
  std::size_t at = 2;
  r.assign(der.begin() + static_cast<long>(at + 2), der.begin() + static_cast<long>(at + 2 + der[at + 1]));
  at += 2 + der[at + 1];
  s.assign(der.begin() + static_cast<long>(at + 2), der.begin() + static_cast<long>(at + 2 + der[at + 1]));
}

inline std::vector<std::uint8_t> DerInteger(std::vector<std::uint8_t> value) {
  while (value.size() > 1 && value[0] == 0 && (value[1] & 0x80) == 0) value.erase(value.begin());
  if (value[0] & 0x80) value.insert(value.begin(), 0);
  value.insert(value.begin(), {0x02, static_cast<std::uint8_t>(value.size())});
  return value;
}

// The other of a signature's two equivalent forms: (r, n - s), n the order of P-256.
inline std::vector<std::uint8_t> OtherSForm(std::vector<std::uint8_t> der) {
  static const std::uint8_t kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                          0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
  std::vector<std::uint8_t> r, s;
  SplitSignature(der, r, s);
  while (s.size() < 32) s.insert(s.begin(), 0);
  if (s.size() > 32) s.erase(s.begin(), s.begin() + static_cast<long>(s.size() - 32));
  std::vector<std::uint8_t> other(32);
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int digit = kOrder[i] - s[static_cast<std::size_t>(i)] - borrow;
    borrow = digit < 0 ? 1 : 0;
    other[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digit + 256 * borrow);
  }
  std::vector<std::uint8_t> body = DerInteger(r);
  const std::vector<std::uint8_t> second = DerInteger(other);
  body.insert(body.end(), second.begin(), second.end());
  body.insert(body.begin(), {0x30, static_cast<std::uint8_t>(body.size())});
  return body;
}

// The same signature with its length in long form: valid BER, not DER.
inline std::vector<std::uint8_t> LongFormLength(std::vector<std::uint8_t> der) {
  der.insert(der.begin() + 1, 0x81);
  return der;
}

}  // namespace flashgate::test
