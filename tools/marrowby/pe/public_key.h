// Checking a signature with a certificate's public key: the one step of a signature's
// check that takes cryptography, left to the system's well-kept library (OpenSSL's
// libcrypto on Linux, public_key_posix.cpp; CNG's bcrypt on Windows, public_key_win.cpp).
// Everything around it (which bytes are signed, with which key, for what) is read by the
// builder's own DER reader, the same on both.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.h"

namespace marrowby {

enum class KeyKind { RSA, EC };
enum class SignatureScheme { RSA_PKCS1, RSA_PSS, ECDSA };

// A SubjectPublicKeyInfo, with the numbers read out of it that CNG imports.
struct PublicKey {
    KeyKind kind = KeyKind::RSA;
    std::span<const uint8_t> info;               // the whole SubjectPublicKeyInfo, as libcrypto reads it
    std::span<const uint8_t> modulus, exponent;  // RSA, big-endian, without leading zeros
    std::string curve;                           // EC: "P-256", "P-384" or "P-521"
    std::span<const uint8_t> x, y;               // EC: the point, each coordinate the curve's size
};

struct KeySignature {
    SignatureScheme scheme = SignatureScheme::RSA_PKCS1;
    std::string hash;                 // "sha1", "sha256", "sha384", "sha512": of digest, and PSS's MGF1
    size_t saltLength = 0;            // PSS only
    std::span<const uint8_t> digest;  // the hash of what was signed
    std::span<const uint8_t> value;   // the signature as a signer writes it (ECDSA: DER r and s)
    Bytes rawEcdsa;                   // ECDSA: r then s, each the curve's size (CNG's form)
};

enum class KeyVerdict {
    VALID,        // the signature was made with the key's private half over that digest
    INVALID,      // it was not
    UNSUPPORTED,  // the library here cannot check this key or scheme
};

KeyVerdict VerifyWithKey(const PublicKey& key, const KeySignature& signature);

}  // namespace marrowby
