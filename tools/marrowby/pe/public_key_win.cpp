// A public key's signature checked by CNG (bcrypt), the system's own: the key imported
// from its numbers, the hash given as it is.
#include "pe/public_key.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

namespace marrowby {
namespace {

// The CNG calls here are compared with exactly this value, so any other status counts as a
// failure.
constexpr NTSTATUS STATUS_OK = 0;

// Owns one provider handle for the length of a scope. A failed open leaves the handle null, which
// the user of the class has to test through get().
class Algorithm {
  public:
    explicit Algorithm(const wchar_t* name) {
        if (BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0) != STATUS_OK) handle_ = nullptr;
    }
    ~Algorithm() {
        if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    // A copy would close the same handle a second time in its destructor.
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

  private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Returns null for a name CNG is not asked about here, which VerifyWithKey turns into UNSUPPORTED.
const wchar_t* HashName(const std::string& hash) {
    if (hash == "sha1") return BCRYPT_SHA1_ALGORITHM;
    if (hash == "sha256") return BCRYPT_SHA256_ALGORITHM;
    if (hash == "sha384") return BCRYPT_SHA384_ALGORITHM;
    if (hash == "sha512") return BCRYPT_SHA512_ALGORITHM;
    return nullptr;
}

void Append(Bytes& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The key as CNG's public key blob: its header, then the numbers big-endian.
Bytes KeyBlob(const PublicKey& key, const wchar_t** algorithm, const wchar_t** blobType) {
    Bytes blob;
    if (key.kind == KeyKind::RSA) {
        BCRYPT_RSAKEY_BLOB header{};
        header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
        size_t bits = key.modulus.size() * 8;
        // CNG wants the exact bit length, so the zero bits above the modulus' highest set bit are
        // taken off. A 256-byte modulus that starts with 0x01 gives 2048 - 7 = 2041. An empty
        // modulus gives 0 without reading a byte.
        for (uint8_t top = key.modulus.empty() ? 0 : key.modulus[0]; bits && !(top & 0x80); top <<= 1) --bits;
        header.BitLength = static_cast<ULONG>(bits);
        header.cbPublicExp = static_cast<ULONG>(key.exponent.size());
        header.cbModulus = static_cast<ULONG>(key.modulus.size());
        blob.resize(sizeof header);
        std::memcpy(blob.data(), &header, sizeof header);
        // The blob's layout puts the exponent before the modulus. The header's two byte counts
        // tell CNG where one ends and the other begins.
        Append(blob, key.exponent);
        Append(blob, key.modulus);
        *algorithm = BCRYPT_RSA_ALGORITHM;
        *blobType = BCRYPT_RSAPUBLIC_BLOB;
        return blob;
    }
    BCRYPT_ECCKEY_BLOB header{};
    if (key.curve == "P-256") {
        header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
        *algorithm = BCRYPT_ECDSA_P256_ALGORITHM;
    } else if (key.curve == "P-384") {
        header.dwMagic = BCRYPT_ECDSA_PUBLIC_P384_MAGIC;
        *algorithm = BCRYPT_ECDSA_P384_ALGORITHM;
    } else if (key.curve == "P-521") {
        header.dwMagic = BCRYPT_ECDSA_PUBLIC_P521_MAGIC;
        *algorithm = BCRYPT_ECDSA_P521_ALGORITHM;
    } else {
        // An empty blob marks a curve that is not handled, and both output names are then left as
        // the caller set them.
        return {};
    }
    // This is the length of one coordinate. CNG takes X and Y to be equally long, so the two must
    // have the same size.
    header.cbKey = static_cast<ULONG>(key.x.size());
    blob.resize(sizeof header);
    std::memcpy(blob.data(), &header, sizeof header);
    Append(blob, key.x);
    Append(blob, key.y);
    *blobType = BCRYPT_ECCPUBLIC_BLOB;
    return blob;
}

}  // namespace

// Whatever stops the check before a verdict, be it an unknown hash or curve, a missing provider or
// a refused key, gives UNSUPPORTED. INVALID is kept for CNG's own answer that the signature does
// not match.
KeyVerdict VerifyWithKey(const PublicKey& key, const KeySignature& signature) {
    const wchar_t *algorithmName = nullptr, *blobType = nullptr, *hash = HashName(signature.hash);
    Bytes blob = KeyBlob(key, &algorithmName, &blobType);
    if (blob.empty() || !hash) return KeyVerdict::UNSUPPORTED;
    Algorithm algorithm(algorithmName);
    if (!algorithm.get()) return KeyVerdict::UNSUPPORTED;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (BCryptImportKeyPair(algorithm.get(), nullptr, blobType, &handle, blob.data(), static_cast<ULONG>(blob.size()),
                            0) != STATUS_OK)
        return KeyVerdict::UNSUPPORTED;
    BCRYPT_PKCS1_PADDING_INFO pkcs1{hash};
    BCRYPT_PSS_PADDING_INFO pss{hash, static_cast<ULONG>(signature.saltLength)};
    // ECDSA takes no padding, so null and no flags stay in place for it.
    void* padding = nullptr;
    ULONG flags = 0;
    Bytes value(signature.value.begin(), signature.value.end());
    if (signature.scheme == SignatureScheme::RSA_PKCS1) {
        padding = &pkcs1;
        flags = BCRYPT_PAD_PKCS1;
    } else if (signature.scheme == SignatureScheme::RSA_PSS) {
        padding = &pss;
        flags = BCRYPT_PAD_PSS;
    } else {
        // CNG expects r and s side by side at fixed width, not the DER pair that the signature
        // carries.
        value = signature.rawEcdsa;
    }
    Bytes digest(signature.digest.begin(), signature.digest.end());
    NTSTATUS status = BCryptVerifySignature(handle, padding, digest.data(), static_cast<ULONG>(digest.size()),
                                            value.data(), static_cast<ULONG>(value.size()), flags);
    // The key is destroyed before either return below, and before the algorithm's destructor
    // closes the provider it was imported through.
    BCryptDestroyKey(handle);
    if (status == STATUS_OK) return KeyVerdict::VALID;
    // Anything but "this is not the signature" is the library not knowing the scheme.
    return status == static_cast<NTSTATUS>(0xC000A000L) ? KeyVerdict::INVALID : KeyVerdict::UNSUPPORTED;
}

}  // namespace marrowby
