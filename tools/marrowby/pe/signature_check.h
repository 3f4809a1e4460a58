// Checking an Authenticode signature as Windows does, short of the trust chain: the
// signed attributes carry the digest of the signed content, the signer's signature over
// them verifies with the public key of the certificate the signer names, that
// certificate (and the authorities carried with it) allows code signing, and a
// timestamp stamps this signature and verifies the same way. Which roots a machine
// trusts is not known here, and is not judged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace marrowby {

struct SignatureVerdict {
    std::vector<std::string> failures;  // each a sentence naming the check that failed
    std::vector<std::string> warnings;  // a certificate not valid at the time Windows judges it
};

// The checks of one SignedData (a ContentInfo) and its timestamp; signatures nested in
// it are checked each on their own. `now` (Unix seconds) is the time a signature without
// a timestamp is judged at.
SignatureVerdict CheckSignedData(std::span<const uint8_t> contentInfo, int64_t now);

// The certificates in a file as the signer takes them: PEM (one or more) or DER.
std::vector<Bytes> CertificatesInFile(std::span<const uint8_t> file);

// Why Windows would refuse code signed with the first of these certificates (DER), the
// others the authorities that go with it: an extended key usage without code signing (its
// own or an authority's), a key usage without digital signature; nullopt when none.
// Throws Error when one is no certificate.
std::optional<std::string> CodeSigningProblem(const std::vector<Bytes>& certificates);

}  // namespace marrowby
