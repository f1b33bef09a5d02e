// SPDX-License-Identifier: Apache-2.0
// ECDSA P-256 signatures with SHA-256, from the system's crypto provider: OpenSSL on Linux, CNG
// on Windows, so both builds check the same files and none of the arithmetic is our own. Keys are
// PEM as `openssl ecparam -name prime256v1 -genkey` and `openssl ec -pubout` make them;
// signatures are DER (ECDSA-Sig-Value), as OpenSSL makes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flashgate::platform {

// The public key in a PEM text ("-----BEGIN PUBLIC KEY-----"), as DER (SubjectPublicKeyInfo).
// False with why: not PEM, not a public key, not ECDSA P-256.
bool ReadPublicKeyPem(std::string_view pem, std::vector<std::uint8_t>& spkiDer, std::string& error);

// Whether derSignature is the key's signature of message. False with why where it is not, or
// where the key or the signature cannot be read.
bool VerifyP256(const std::vector<std::uint8_t>& spkiDer, std::string_view message,
                const std::vector<std::uint8_t>& derSignature, std::string& error);

// Whether this build can sign (the Linux build).
extern const bool kCanSign;

// Signs message with the ECDSA P-256 private key in the PEM file at keyPath; a key protected by
// a passphrase asks for it at the terminal. Gives the signature and the key's public half (DER).
bool SignP256(const std::string& keyPath, std::string_view message, std::vector<std::uint8_t>& derSignature,
              std::vector<std::uint8_t>& spkiDer, std::string& error);

}  // namespace flashgate::platform
