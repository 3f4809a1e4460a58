// Reading an installer's Authenticode signature: the PKCS#7 SignedData in its certificate
// table, read with the builder's own DER reader, the image digest the signature must
// carry, and the checks of pe/signature_check.h (the signer's signature verified with
// its certificate's key, its purposes, its timestamp). Nothing here judges trust: which
// roots a Windows machine trusts is not known here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "pe/container.h"
#include "base/json.h"

namespace marrowby {

struct SignatureInfo {
    std::string digestAlgorithm;  // "sha256"; the dotted OID for one not known here
    Bytes digest;                 // the image digest the signature covers
    std::string subject, issuer;  // the signer's certificate: "CN=..., O=..."
    bool timestamped = false;
    std::optional<int64_t> timestampTime;    // Unix seconds, when the timestamp says
    std::string timestampKind;               // "RFC 3161" or "Authenticode"
    std::optional<bool> digestMatches;       // nullopt: the algorithm is not known here
    std::vector<std::string> checkFailures;  // what its signature's checks found wrong
    std::vector<std::string> checkWarnings;  // a certificate not valid when Windows judges it
};

struct AuthenticodeReport {
    bool signedFile = false;                // a certificate table is there
    std::vector<SignatureInfo> signatures;  // the first, then nested ones (a second digest)
    std::string error;                      // why the table could not be read; empty: it could
    // Where the stub looks for its package: the certificate table ends the file and the
    // package's trailer lies right in front of it (within the zero padding).
    bool packageInFront = false;
};

// The signatures in one PKCS#7 SignedData (a certificate table entry's contents): the
// first, then those nested in it. Throws Error when it is no Authenticode signature.
std::vector<SignatureInfo> ReadSignatures(std::span<const uint8_t> pkcs7);

// Reads the certificate table and its signatures, and checks each digest against the file.
AuthenticodeReport ReadAuthenticode(std::span<const uint8_t> file);

// The Authenticode image digest: the whole file but the checksum, the security entry and
// the certificate table. nullopt for an algorithm not known here.
std::optional<Bytes> ImageDigest(std::span<const uint8_t> file, const PeInfo& pe, const std::string& algorithm);

// The installer without its certificate table: cut at the table, the security entry and
// the checksum zeroed, as the builder wrote it. An unsigned file comes back unchanged.
Bytes WithoutSignature(std::span<const uint8_t> file);

// What verify finds wrong with a signed file's signature: unreadable, a digest that does
// not match (changed after signing), a signature that does not verify or a certificate
// not for code signing, the package not where the stub looks. Empty for an unsigned file.
// installer = false: a program of the package (the builtin remover), which holds none.
std::vector<std::string> SignatureProblems(const AuthenticodeReport& report, bool installer = true);

// What is doubtful but not wrong: a certificate not valid at the time Windows judges it.
std::vector<std::string> SignatureWarnings(const AuthenticodeReport& report);

// The signature for people (one line each, for inspect and verify) and for --json.
// Neither claims trust. installer = false: without the package's place, as above.
std::vector<std::string> SignatureLines(const AuthenticodeReport& report, bool installer = true);
Json SignatureJson(const AuthenticodeReport& report, bool installer = true);

// "2020-09-13T12:26:40Z".
std::string UtcTime(int64_t seconds);

}  // namespace marrowby
