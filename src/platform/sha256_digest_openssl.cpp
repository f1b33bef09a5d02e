// SPDX-License-Identifier: Apache-2.0
#include "platform/sha256_digest.h"

#include <openssl/evp.h>

namespace flashgate::platform {

// Keeps one OpenSSL digest context and a running ok flag: a failed step clears ok, the steps after
// it are skipped, and Finish then gives an empty result.
struct CSha256::CImpl {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  ~CImpl() { EVP_MD_CTX_free(context); }
};

CSha256::CSha256() : m_impl(new CImpl) {}
CSha256::~CSha256() = default;

void CSha256::Update(std::string_view bytes) {
  m_impl->ok = m_impl->ok && EVP_DigestUpdate(m_impl->context, bytes.data(), bytes.size()) == 1;
}

std::optional<CSha256Value> CSha256::Finish() {
  CSha256Value digest{};
  unsigned int length = 0;
  const bool ok = m_impl->ok && EVP_DigestFinal_ex(m_impl->context, digest.data(), &length) == 1 && length == 32;
  // Cleared on success too, so a second Finish gives nothing and a later Update leaves the
  // finished context alone.
  m_impl->ok = false;
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace flashgate::platform
