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

// Why Windows would refuse code signed with this certificate (DER): its extended key
// usage lacks code signing, or its key usage lacks digital signature; nullopt when
// neither. Throws Error when it is no certificate.
std::optional<std::string> CodeSigningProblem(std::span<const uint8_t> certificate);

}  // namespace marrowby
