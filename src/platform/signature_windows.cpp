// SPDX-License-Identifier: Apache-2.0
// CNG checks the signature; crypt32 decodes the PEM, the key (SubjectPublicKeyInfo) and the DER
// signature. CERT_ECC_SIGNATURE gives r and s little-endian, and BCryptVerifySignature takes
// them big-endian, each 32 bytes: they are turned round here.
#include "platform/signature.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>

#include "platform/sha256_digest.h"

namespace flashgate::platform {
namespace {

// Checks P-256 signatures with CNG after crypt32 has decoded the inputs. ReadPublicKeyPem turns
// PEM into DER and runs DecodeKey on it, and VerifyP256 runs DecodeKey again on the DER it is
// given before importing the key. The signature's r and s are then laid out as one 64-byte block
// and checked against the message's SHA-256 digest. Structures decoded by crypt32 are released
// with LocalFree, the imported key with BCryptDestroyKey.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::size_t kCoordinate = 32;

// The DER of P-256's curve name (1.2.840.10045.3.1.7), as it stands in a key's parameters.
constexpr unsigned char kP256Parameters[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

template <typename T>
struct CLocalFree {
  void operator()(T* pointer) const { LocalFree(pointer); }
};

// On success the caller owns *info and must LocalFree it; when the curve is refused it is freed
// and nulled here.
bool DecodeKey(const std::vector<std::uint8_t>& spkiDer, CERT_PUBLIC_KEY_INFO** info, std::string& error) {
  DWORD size = 0;
  if (!CryptDecodeObjectEx(kEncoding, X509_PUBLIC_KEY_INFO, spkiDer.data(), static_cast<DWORD>(spkiDer.size()),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, info, &size)) {
    error = "not a public key (SubjectPublicKeyInfo)";
    return false;
  }
  const CRYPT_ALGORITHM_IDENTIFIER& algorithm = (*info)->Algorithm;
  // The algorithm identifier says only that this is an elliptic curve key; the curve stands in the
  // parameters. Their size is compared first, so memcmp reads no further than they go.
  const bool p256 = algorithm.pszObjId != nullptr && std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
                    algorithm.Parameters.cbData == sizeof kP256Parameters &&
                    std::memcmp(algorithm.Parameters.pbData, kP256Parameters, sizeof kP256Parameters) == 0;
  if (!p256) {
    LocalFree(*info);
    *info = nullptr;
    error = "not an ECDSA P-256 (prime256v1) key";
    return false;
  }
  return true;
}

// r and s, each little-endian from crypt32, into 32 big-endian bytes each.
bool PutBigEndian(const CRYPT_UINT_BLOB& value, unsigned char* into) {
  std::size_t length = value.cbData;
  // A leading zero of the DER integer may come as a last zero byte here.
  while (length > kCoordinate && value.pbData[length - 1] == 0) --length;
  // 33 bytes ending in zero were cut to 32 above; 33 with a nonzero last byte cannot be a P-256
  // value.
  if (length > kCoordinate) return false;
  std::memset(into, 0, kCoordinate);
  // The zero fill pads short values at the front: with 31 bytes, byte 0 lands in into[31], byte 30
  // in into[1], and into[0] stays 0.
  for (std::size_t i = 0; i < length; ++i) into[kCoordinate - 1 - i] = value.pbData[i];
  return true;
}

// One INTEGER of the DER form: the fewest big-endian bytes, with a zero before a high bit.
void AppendDerInteger(const unsigned char* bigEndian, std::vector<std::uint8_t>& der) {
  std::size_t first = 0;
  while (first + 1 < kCoordinate && bigEndian[first] == 0) ++first;
  const bool pad = (bigEndian[first] & 0x80) != 0;
  der.push_back(0x02);
  der.push_back(static_cast<std::uint8_t>(kCoordinate - first + (pad ? 1 : 0)));
  if (pad) der.push_back(0);
  der.insert(der.end(), bigEndian + first, bigEndian + kCoordinate);
}

// Strict DER, as OpenSSL checks it on Linux: the one encoding of the r and s that were read.
// crypt32 reads laxer forms (long lengths, extra zeros), and its encoder is not in every
// Windows-compatible runtime, so the form is rebuilt here from the two numbers and compared.
bool IsStrictDer(const unsigned char* rs, const std::vector<std::uint8_t>& der) {
  std::vector<std::uint8_t> body;
  AppendDerInteger(rs, body);
  AppendDerInteger(rs + kCoordinate, body);
  std::vector<std::uint8_t> expected{0x30, static_cast<std::uint8_t>(body.size())};  // at most 70 bytes
  expected.insert(expected.end(), body.begin(), body.end());
  return expected == der;
}

}  // namespace

const bool kCanSign = false;

bool ReadPublicKeyPem(std::string_view pem, std::vector<std::uint8_t>& spkiDer, std::string& error) {
  // The base64 decoding below does not tell one PEM label from another, so the label is looked for
  // here.
  if (pem.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos) {
    error = "not a PEM public key (-----BEGIN PUBLIC KEY-----)";
    return false;
  }
  DWORD size = 0;
  const auto length = static_cast<DWORD>(pem.size());
  // With no buffer, this call only reports the size needed.
  if (!CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    error = "not a PEM public key (-----BEGIN PUBLIC KEY-----)";
    return false;
  }
  spkiDer.resize(size);
  if (!CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, spkiDer.data(), &size, nullptr, nullptr)) {
    error = "not a PEM public key (-----BEGIN PUBLIC KEY-----)";
    return false;
  }
  // Cut to the count the second call wrote.
  spkiDer.resize(size);
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  // Decoded only as a check, and the structure is dropped. A refused key returns false with its
  // bytes still in spkiDer.
  if (!DecodeKey(spkiDer, &info, error)) return false;
  LocalFree(info);
  return true;
}

bool VerifyP256(const std::vector<std::uint8_t>& spkiDer, std::string_view message,
                const std::vector<std::uint8_t>& derSignature, std::string& error) {
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  if (!DecodeKey(spkiDer, &info, error)) return false;
  BCRYPT_KEY_HANDLE key = nullptr;
  const BOOL imported = CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &key);
  LocalFree(info);
  if (!imported) {
    error = "the public key cannot be imported";
    return false;
  }
  CERT_ECC_SIGNATURE* ecc = nullptr;
  DWORD size = 0;
  unsigned char signature[2 * kCoordinate];
  bool good = CryptDecodeObjectEx(kEncoding, X509_ECC_SIGNATURE, derSignature.data(),
                                  static_cast<DWORD>(derSignature.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &ecc, &size) &&
              PutBigEndian(ecc->r, signature) && PutBigEndian(ecc->s, signature + kCoordinate);
  // Only the one DER form of r and s is taken, as on Linux.
  const bool strict = good && IsStrictDer(signature, derSignature);
  if (ecc != nullptr) LocalFree(ecc);
  if (good && !strict) {
    BCryptDestroyKey(key);
    error = "the signature is not in DER form";
    return false;
  }
  const auto digest = Sha256Digest(message);
  good = good && digest &&
         BCryptVerifySignature(key, nullptr, const_cast<unsigned char*>(digest->data()), static_cast<ULONG>(digest->size()),
                               signature, sizeof signature, 0) == 0;
  BCryptDestroyKey(key);
  if (!good) error = "the signature does not match";
  return good;
}

// Fails at once and leaves both output vectors as they were, in keeping with kCanSign.
bool SignP256(const std::string&, std::string_view, std::vector<std::uint8_t>&, std::vector<std::uint8_t>&,
              std::string& error) {
  error = "release make is part of the Linux build";
  return false;
}

}  // namespace flashgate::platform
