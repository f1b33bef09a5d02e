// SPDX-License-Identifier: Apache-2.0
// What a station accepts: the keys it trusts (--trust KEY.pub, or every .pub file in the folder
// FLASHGATE_TRUST names), its product (--product or FLASHGATE_PRODUCT, KT84LINK where none is
// given) and its hardware revision (--hardware or FLASHGATE_HARDWARE, where it names one). A
// release that is bad (its signature, its digest) never gets this far: ReadRelease refuses it.
// A release for another product, or for revisions that leave out the station's, is refused
// everywhere. Where any key is trusted, a plain HEX file is refused and a release must be
// signed by a trusted key; elsewhere a HEX file is flashed as ever, and a good release with its
// key named as not trusted here.
#pragma once

#include <string>
#include <vector>

#include "release/release_file.h"

namespace flashgate {

struct CTrustedKey {
  std::string path;
  std::string fingerprint;
};

// What was released, for the results, the history and the window; empty for a plain HEX file.
struct CReleaseInfo {
  std::string product;
  std::string firmwareVersion;
  std::string keyFingerprint;
  std::string releaseSha256;  // the SHA-256 of its signed manifest: the release's identity
  bool trusted = false;
  std::string unitData;  // the unit-data description it carries (compact JSON); empty: none
  bool IsRelease() const { return !product.empty(); }
};

class CStationPolicy {
 public:
  // trustFiles: --trust; trustFolder: FLASHGATE_TRUST (empty: none). A key that cannot be read,
  // or a folder named that holds none, is an error: a station must not trust less than it was
  // told to and so accept more.
  bool Load(const std::vector<std::string>& trustFiles, const std::string& trustFolder, const std::string& product,
            const std::string& hardware, std::string& error);
  // The same, each from the environment where it is not given: FLASHGATE_TRUST where no trust
  // file is, FLASHGATE_PRODUCT, FLASHGATE_HARDWARE. The window gives none.
  bool LoadWithEnvironment(const std::vector<std::string>& trustFiles, const std::string& product,
                           const std::string& hardware, std::string& error);

  // release: none for a plain HEX file. False with why where the station refuses it.
  bool Admit(const CRelease* release, CReleaseInfo& info, std::string& why) const;

  bool TrustsAny() const { return !m_trusted.empty(); }
  const std::string& Product() const { return m_product; }

 private:
  bool Trust(const std::string& path, std::string& error);

  std::vector<CTrustedKey> m_trusted;
  std::string m_product = kDefaultProduct;
  std::string m_hardware;
};

// "KT84LINK 7.2.1, key <its 64 hex digits> (trusted here)" for logs and cards.
std::string ReleaseText(const CReleaseInfo& info);

}  // namespace flashgate
