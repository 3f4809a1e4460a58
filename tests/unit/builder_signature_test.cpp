// The signature's checks with the system's library: libcrypto here, CNG when this runs
// as marrowby.exe's unit tests under Wine. The fixtures are osslsigncode's signatures
// (tests/fixtures/signatures): RSA with SHA-256 and ECDSA P-384 with SHA-384.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pe/authenticode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Fixture(const std::string& name) {
    std::ifstream in(std::string(MARROWBY_SOURCE_DIR) + "/tests/fixtures/signatures/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Failures(const Bytes& pkcs7) {  // one line each
    std::string out;
    for (const marrowby::SignatureInfo& s : marrowby::ReadSignatures(pkcs7))
        for (const std::string& f : s.checkFailures) out += f + "\n";
    return out;
}

TEST(SignatureCheck, RealSignaturesVerifyAndDamagedOnesSayWhichCheckFailed) {
    for (const char* name : {"rsa.p7s", "ec.p7s"}) {
        SCOPED_TRACE(name);
        Bytes signature = Fixture(name);
        ASSERT_GT(signature.size(), 1000u);
        EXPECT_EQ(Failures(signature), "");

        // The signer's signature ends the structure (there is no timestamp): its last byte
        // changed, the attributes no longer verify with the key.
        Bytes flipped = signature;
        flipped.back() ^= 0x01;
        EXPECT_NE(Failures(flipped).find("the signer's signature over its signed attributes does not verify with the "
                                         "public key of its certificate"),
                  std::string::npos)
            << Failures(flipped);

        // Another image digest in the signed content: the signed attributes' digest does not cover it.
        Bytes digest = marrowby::ReadSignatures(signature).front().digest;
        Bytes grafted = signature;
        auto at = std::search(grafted.begin(), grafted.end(), digest.begin(), digest.end());
        ASSERT_NE(at, grafted.end());
        *at ^= 0x01;
        EXPECT_NE(Failures(grafted).find("the message digest in the signer's signed attributes does not match the "
                                         "Authenticode digest it carries"),
                  std::string::npos)
            << Failures(grafted);
    }
}

}  // namespace
