// SPDX-License-Identifier: Apache-2.0
#include "platform/signature.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace flashgate::platform {
namespace {

// Reads P-256 keys and makes and checks ECDSA signatures through OpenSSL. A public key travels
// between calls as SubjectPublicKeyInfo DER, which reading a PEM or signing produces and verifying
// parses again, checking the curve anew. Signatures go through one decode and encode pair:
// verifying uses it to insist on a single byte form, signing to rewrite s. The deleters release
// OpenSSL objects on early returns, and failures share OpenSSL's per-thread error queue, which is
// emptied after use so that an old entry does not explain a later failure.
struct CKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using CKey = std::unique_ptr<EVP_PKEY, CKeyFree>;
struct CBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Takes the oldest queued error, usually the nearest to the cause, and drops the rest. A code of 0
// means the failing step queued nothing.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool IsP256(EVP_PKEY* key, std::string& error) {
  char group[64] = {};
  std::size_t length = 0;
  // The key type alone would let other EC curves such as secp384r1 through, so the group name must
  // match too. On success error is left untouched.
  if (EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
      std::string_view(group) == "prime256v1") {
    return true;
  }
  error = "not an ECDSA P-256 (prime256v1) key";
  return false;
}

bool PublicDer(EVP_PKEY* key, std::vector<std::uint8_t>& spkiDer, std::string& error) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so it is copied out and released
  // with OPENSSL_free.
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) {
    error = "cannot encode the public key: " + OpenSslError();
    return false;
  }
  spkiDer.assign(der, der + length);
  OPENSSL_free(der);
  return true;
}

CKey PublicKeyFromDer(const std::vector<std::uint8_t>& spkiDer) {
  // d2i_PUBKEY advances the pointer it is given, hence the local copy. The result is null when
  // parsing fails.
  const unsigned char* at = spkiDer.data();
  return CKey(d2i_PUBKEY(nullptr, &at, static_cast<long>(spkiDer.size())));
}

struct CSignatureFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using CSignature = std::unique_ptr<ECDSA_SIG, CSignatureFree>;

// The whole of der as one ECDSA-Sig-Value; none where it is not, or where bytes follow it.
CSignature DecodeSignature(const std::vector<std::uint8_t>& der) {
  const unsigned char* at = der.data();
  CSignature signature(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size())));
  // The decoder leaves at just past what it consumed: with 70 bytes of signature and one more
  // behind, it stops at 70, not 71, and the input is refused.
  if (!signature || at != der.data() + der.size()) return nullptr;
  return signature;
}

std::vector<std::uint8_t> EncodeSignature(const ECDSA_SIG* signature) {
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(signature, &der);
  // Empty stands for failure, since even the shortest encoding has a tag and a length.
  if (length <= 0) return {};
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// Strict DER: decoded and encoded again, the signature is the same bytes.
bool IsStrictDer(const std::vector<std::uint8_t>& der) {
  const CSignature signature = DecodeSignature(der);
  // A length of 0x44 written in the long form 81 44 still decodes, but is encoded again as 44, so
  // the comparison fails.
  return signature && EncodeSignature(signature.get()) == der;
}

// Of the two equivalent forms of a signature, (r, s) and (r, n - s), the one with s at most n/2,
// so that what release make writes does not depend on the signing's chance.
bool ToLowS(std::vector<std::uint8_t>& der) {
  CSignature signature = DecodeSignature(der);
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), EC_GROUP_free);
  if (!signature || !group) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s are borrowed from signature and stay its property, so r is duplicated below before it
  // is handed back.
  ECDSA_SIG_get0(signature.get(), &r, &s);
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  std::unique_ptr<BIGNUM, decltype(&BN_free)> half(BN_dup(order), BN_free);
  // The order is odd, so the shift rounds down. With an order of 13, half is 6: s = 6 stays, and s
  // = 9 becomes 4.
  if (!half || BN_rshift1(half.get(), half.get()) != 1) return false;
  if (BN_cmp(s, half.get()) <= 0) return true;
  BIGNUM* low = BN_new();
  BIGNUM* sameR = BN_dup(r);
  // ECDSA_SIG_set0 takes ownership of both numbers only when it succeeds, so they are freed here
  // on failure alone; BN_free accepts null.
  if (low == nullptr || sameR == nullptr || BN_sub(low, order, s) != 1 || ECDSA_SIG_set0(signature.get(), sameR, low) != 1) {
    BN_free(low);
    BN_free(sameR);
    return false;
  }
  der = EncodeSignature(signature.get());
  return !der.empty();
}

}  // namespace

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this file.
const bool kCanSign = true;

bool ReadPublicKeyPem(std::string_view pem, std::vector<std::uint8_t>& spkiDer, std::string& error) {
  // The BIO reads pem in place without copying, and the explicit length is needed because a
  // string_view may lack a terminating zero.
  std::unique_ptr<BIO, CBioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    ERR_clear_error();
    error = "not a PEM public key (-----BEGIN PUBLIC KEY-----)";
    return false;
  }
  return IsP256(key.get(), error) && PublicDer(key.get(), spkiDer, error);
}

bool VerifyP256(const std::vector<std::uint8_t>& spkiDer, std::string_view message,
                const std::vector<std::uint8_t>& derSignature, std::string& error) {
  const CKey key = PublicKeyFromDer(spkiDer);
  if (!key || !IsP256(key.get(), error)) {
    if (error.empty()) error = "the public key cannot be read";
    ERR_clear_error();
    return false;
  }
  if (!IsStrictDer(derSignature)) {
    ERR_clear_error();
    error = "the signature is not in DER form";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, CContextFree> context(EVP_MD_CTX_new());
  // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative value for an
  // error, so only a comparison with 1 is sound.
  const bool good = context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(context.get(), derSignature.data(), derSignature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  if (!good) error = "the signature does not match";
  return good;
}

bool SignP256(const std::string& keyPath, std::string_view message, std::vector<std::uint8_t>& derSignature,
              std::vector<std::uint8_t>& spkiDer, std::string& error) {
  std::unique_ptr<BIO, CBioFree> bio(BIO_new_file(keyPath.c_str(), "r"));
  if (!bio) {
    error = keyPath + ": cannot be read";
    ERR_clear_error();
    return false;
  }
  // No callback: OpenSSL asks for a passphrase at the terminal, where the key has one.
  CKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    error = keyPath + ": not a PEM private key, or a wrong passphrase: " + OpenSslError();
    return false;
  }
  if (!IsP256(key.get(), error) || !PublicDer(key.get(), spkiDer, error)) {
    error = keyPath + ": " + error;
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, CContextFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  // With no output buffer, EVP_DigestSign only reports the largest size the signature can take.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes, message.size()) != 1) {
    error = "cannot sign: " + OpenSslError();
    return false;
  }
  derSignature.resize(length);
  if (EVP_DigestSign(context.get(), derSignature.data(), &length, bytes, message.size()) != 1) {
    error = "cannot sign: " + OpenSslError();
    return false;
  }
  // DER drops leading zeros, so the real signature may be shorter than that maximum, for example
  // 70 bytes where 72 were reserved. The unused tail must go, or decoding in ToLowS would refuse
  // it as trailing bytes.
  derSignature.resize(length);
  if (!ToLowS(derSignature)) {
    error = "cannot sign: " + OpenSslError();
    return false;
  }
  return true;
}

}  // namespace flashgate::platform
