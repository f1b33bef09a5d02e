// SPDX-License-Identifier: Apache-2.0
// A release file: one self-contained JSON file that a release engineer makes once and copies to
// every station. It holds a manifest, as the exact text that was signed (the HEX file's text,
// its SHA-256, the product, the hardware revisions it fits, the firmware version, a note, when
// and by whom it was made), and the ECDSA P-256 signature of that text with the signer's public
// key. It is written in one canonical form (compact JSON, keys in order, a line feed at the
// end), and so is its manifest, so that any byte changed anywhere in the manifest or around it
// is found: either the text no longer parses, or it is no longer as written (a repeated key or a
// byte-order mark reads differently in different readers, so neither is taken), or the
// signature, the key's fingerprint or the HEX text's digest no longer match. The firmware
// version is Semantic Versioning 2.0.0. The signature itself is strict DER, of either of the two
// equivalent forms of an ECDSA signature; release make writes the one with the low s.
// `jq -r .manifest FILE | jq .` shows the manifest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flashgate {

inline constexpr const char* kReleaseFormat = "flashgate-release";
// Version 2 is a release that carries a unit-data description; one without is written as
// version 1, which every station reads.
inline constexpr int kReleaseFormatVersion = 1;
inline constexpr int kReleaseUnitDataFormatVersion = 2;
inline constexpr const char* kReleaseAlgorithm = "ecdsa-p256-sha256";
inline constexpr const char* kDefaultProduct = "KT84LINK";

struct CReleaseManifest {
  std::string product;
  std::vector<std::string> hardware;  // the revisions it fits; empty: any
  std::string firmwareVersion;        // Semantic Versioning 2.0.0
  std::string note;
  std::string madeAt;                 // UTC
  std::string madeBy;
  std::string hexName;                // the HEX file's name when it was made
  std::string hexSha256;
  std::string hexText;
  // The unit-data description it allows (compact JSON, keys in order); empty: none, and units
  // get no data of their own from it.
  std::string unitData;
};

struct CRelease {
  CReleaseManifest manifest;
  std::vector<std::uint8_t> keyDer;  // the signer's public key (SubjectPublicKeyInfo)
  std::string keyFingerprint;        // SHA-256 of keyDer, 64 hex digits
  // SHA-256 of the manifest's text, the bytes that were signed: what names the release. The
  // signature may stand in either of its two equivalent forms (s or its negation), so the file's
  // own bytes do not name it.
  std::string manifestSha256;
};

// The SHA-256 of a public key's DER, as `openssl pkey -pubin -outform DER | sha256sum` gives it.
std::string KeyFingerprint(const std::vector<std::uint8_t>& spkiDer);

// A release file rather than a HEX file: its first byte that is not white space is "{".
bool LooksLikeRelease(std::string_view text);

// Reads text as a release file and checks it whole: its form, its signature by the key it
// carries, and the HEX text against its SHA-256. False with why; a release is never half read.
bool ReadRelease(std::string_view text, CRelease& release, std::string& error);

// The release file's text: manifest signed with the private key at keyPath.
bool MakeRelease(const CReleaseManifest& manifest, const std::string& keyPath, std::string& text, CRelease& made,
                 std::string& error);

}  // namespace flashgate
