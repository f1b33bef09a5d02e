// SPDX-License-Identifier: Apache-2.0
#include "release/release_policy.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "image/file_text.h"
#include "platform/signature.h"
#include "platform/utf8.h"

namespace flashgate {
namespace {

// The size limit handed to Open for a key file: 65,536 bytes.
constexpr std::size_t kMaxKeyBytes = 64 * 1024;

// A variable that is unset and one set to nothing both give "", so callers treat them alike. A
// std::string must not be built from the null that getenv returns.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// Keeps the key's fingerprint, not the key: ReadRelease has checked the signature by the time
// Admit runs, so comparing fingerprints is enough.
bool CStationPolicy::Trust(const std::string& path, std::string& error) {
  CFileText file;
  if (!file.Open(path, error, kMaxKeyBytes)) {
    error = "--trust " + error;
    return false;
  }
  std::vector<std::uint8_t> der;
  std::string why;
  if (!platform::ReadPublicKeyPem(file.Text(), der, why)) {
    error = fmt::format("--trust {}: {}", path, why);
    return false;
  }
  m_trusted.push_back({path, KeyFingerprint(der)});
  return true;
}

bool CStationPolicy::Load(const std::vector<std::string>& trustFiles, const std::string& trustFolder,
                          const std::string& product, const std::string& hardware, std::string& error) {
  // A second Load replaces the keys of the first. After a false return the list may be partly
  // filled and the product and hardware still the old ones, so the policy must not be used.
  m_trusted.clear();
  for (const std::string& path : trustFiles) {
    if (!Trust(path, error)) return false;
  }
  if (!trustFolder.empty()) {
    std::vector<std::string> keys;
    std::error_code failure;
    // With failure passed in, a folder that cannot be opened gives no entries instead of an
    // exception, and is reported below.
    for (const auto& entry : std::filesystem::directory_iterator(platform::PathFromUtf8(trustFolder), failure)) {
      if (entry.path().extension() == ".pub") keys.push_back(platform::PathToUtf8(entry.path()));
    }
    // A folder without keys is an error, because an empty list means to Admit that the station
    // accepts any key and plain HEX files.
    if (failure || keys.empty()) {
      error = fmt::format("FLASHGATE_TRUST {}: {}", trustFolder,
                          failure ? "cannot be read: " + failure.message() : std::string("holds no key (KEY.pub)"));
      return false;
    }
    // Directory order is unspecified; sorting makes the first bad key reported the same on each
    // run.
    std::sort(keys.begin(), keys.end());
    for (const std::string& path : keys) {
      if (!Trust(path, error)) return false;
    }
  }
  m_product = product.empty() ? kDefaultProduct : product;
  m_hardware = hardware;
  return true;
}

bool CStationPolicy::LoadWithEnvironment(const std::vector<std::string>& trustFiles, const std::string& product,
                                         const std::string& hardware, std::string& error) {
  // Trust files given by the caller replace the FLASHGATE_TRUST folder, they do not add to it.
  // Product and hardware fall back each on its own.
  return Load(trustFiles, trustFiles.empty() ? Environment("FLASHGATE_TRUST") : std::string(),
              product.empty() ? Environment("FLASHGATE_PRODUCT") : product,
              hardware.empty() ? Environment("FLASHGATE_HARDWARE") : hardware, error);
}

bool CStationPolicy::Admit(const CRelease* release, CReleaseInfo& info, std::string& why) const {
  info = CReleaseInfo();
  if (release == nullptr) {
    // Without trusted keys a plain HEX file passes with info left empty; it names no product or
    // revision to compare.
    if (m_trusted.empty()) return true;
    why = fmt::format("this station flashes only releases signed by a key it trusts ({} key{}), and this is a plain HEX "
                      "file: ask for its release file",
                      m_trusted.size(), m_trusted.size() == 1 ? "" : "s");
    return false;
  }
  const CReleaseManifest& manifest = release->manifest;
  info.product = manifest.product;
  info.firmwareVersion = manifest.firmwareVersion;
  info.keyFingerprint = release->keyFingerprint;
  info.releaseSha256 = release->manifestSha256;
  info.unitData = manifest.unitData;
  // False when the list is empty, so a station without keys can admit a release and still report
  // it as not trusted. info is filled before the refusals below, so it describes a refused release
  // too.
  info.trusted = std::any_of(m_trusted.begin(), m_trusted.end(),
                             [&](const CTrustedKey& key) { return key.fingerprint == release->keyFingerprint; });
  if (!m_trusted.empty() && !info.trusted) {
    why = fmt::format("it is signed by key {}, which this station does not trust", release->keyFingerprint);
    return false;
  }
  if (manifest.product != m_product) {
    why = fmt::format("it is a release for {}, and this station flashes {}", manifest.product, m_product);
    return false;
  }
  // Compared only when both sides name a revision. A station set to "A" refuses a release for B
  // and C, but takes one with an empty list. The match is exact, case included.
  if (!m_hardware.empty() && !manifest.hardware.empty() &&
      std::find(manifest.hardware.begin(), manifest.hardware.end(), m_hardware) == manifest.hardware.end()) {
    why = fmt::format("it fits hardware revision{} {}, and this station's is {}", manifest.hardware.size() == 1 ? "" : "s",
                      fmt::join(manifest.hardware, ", "), m_hardware);
    return false;
  }
  return true;
}

std::string ReleaseText(const CReleaseInfo& info) {
  return fmt::format("{} {}, key {} ({})", info.product, info.firmwareVersion, info.keyFingerprint,
                     info.trusted ? "trusted here" : "not trusted here");
}

}  // namespace flashgate
