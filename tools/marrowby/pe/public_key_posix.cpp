// A public key's signature checked by OpenSSL's libcrypto.
#include "pe/public_key.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace marrowby {

// Checks one signature over a digest that is already computed. The key is decoded, a context is
// set up with the hash and, for RSA, the padding, and only then is the signature verified. A
// failure on the way there means UNSUPPORTED, so INVALID comes only from the verification itself.
// The smart pointers free key and context on every return.
KeyVerdict VerifyWithKey(const PublicKey& key, const KeySignature& signature) {
    // d2i_PUBKEY advances the pointer it is given, hence a local copy.
    const unsigned char* at = key.info.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        d2i_PUBKEY(nullptr, &at, static_cast<long>(key.info.size())), EVP_PKEY_free);
    const EVP_MD* md = EVP_get_digestbyname(signature.hash.c_str());
    if (!pkey || !md) return KeyVerdict::UNSUPPORTED;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(pkey.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_verify_init(context.get()) <= 0 || EVP_PKEY_CTX_set_signature_md(context.get(), md) <= 0)
        return KeyVerdict::UNSUPPORTED;
    // ECDSA has no padding to set; its DER-encoded value goes in as it is.
    if (signature.scheme != SignatureScheme::ECDSA) {
        bool pss = signature.scheme == SignatureScheme::RSA_PSS;
        if (EVP_PKEY_CTX_set_rsa_padding(context.get(), pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) <= 0)
            return KeyVerdict::UNSUPPORTED;
        // PSS verifies only with the signer's salt length and mask hash.
        if (pss && (EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), static_cast<int>(signature.saltLength)) <= 0 ||
                    EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) <= 0))
            return KeyVerdict::UNSUPPORTED;
    }
    int result = EVP_PKEY_verify(context.get(), signature.value.data(), signature.value.size(), signature.digest.data(),
                                 signature.digest.size());
    // Only 1 means a match; 0 and negative results both count as INVALID.
    return result == 1 ? KeyVerdict::VALID : KeyVerdict::INVALID;
}

}  // namespace marrowby
