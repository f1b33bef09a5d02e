// SPDX-License-Identifier: Apache-2.0
#include "platform/sha256_digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace flashgate::platform {

// Opens a CNG provider and a hash object on it, feeds bytes through in pieces and reads the digest
// out once. ok carries the outcome along: after a failed call the later ones are skipped and
// Finish gives an empty result.
struct CSha256::CImpl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;

  CImpl() {
    ok = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
         ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  }
  ~CImpl() {
    // The hash was created from the provider, so it goes first.
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

CSha256::CSha256() : m_impl(new CImpl) {}
CSha256::~CSha256() = default;

void CSha256::Update(std::string_view bytes) {
  // Fed in pieces: one call takes at most 4 GiB.
  for (std::size_t done = 0; m_impl->ok && done < bytes.size();) {
    // Pieces of at most 1 GiB fit a ULONG: 2.5 GiB goes as 1, 1 and 0.5.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    m_impl->ok = ::BCryptHashData(m_impl->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done)), piece, 0) == 0;
    done += piece;
  }
}

std::optional<CSha256Value> CSha256::Finish() {
  CSha256Value digest{};
  const bool ok = m_impl->ok && ::BCryptFinishHash(m_impl->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  // Spent either way, so a second Finish gives nothing.
  m_impl->ok = false;
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace flashgate::platform
