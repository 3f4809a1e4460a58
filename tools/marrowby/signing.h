// Authenticode signing of a finished installer, three ways: osslsigncode with a key in a
// file (PKCS#12, or a PEM or DER key beside its certificate), osslsigncode with a key in a
// PKCS#11 module (a USB token, a network or cloud HSM), or a command of the publisher's
// own (a signing service's client, signtool) that signs a copy in place. Whatever signed
// it, the result is checked before it is kept. A password or PIN never appears on a
// command line: osslsigncode reads it from a file (-readpass), the user's own or a private
// temporary one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes.h"

namespace marrowby {

struct SignOptions {
    std::string pkcs12;               // a PKCS#12 file, or ...
    std::string cert, key;            // ... a certificate and its key: files, or "pkcs11:" URIs
    std::string pkcs11Module;         // the PKCS#11 library that holds a "pkcs11:" key
    std::string chain;                // intermediate certificates (PEM) to add to the signature
    std::string passwordEnv;          // the name of an environment variable holding the password or PIN
    std::string passwordFile;         // or a file holding it
    std::string timestamp;            // an RFC 3161 timestamp server's address; empty: none
    std::optional<int64_t> time;      // the signing time (SOURCE_DATE_EPOCH), Unix seconds
    bool append = false;              // add a signature to the one there (a second digest) instead of replacing it
    std::string signCommand;          // a command that signs {} in place, instead of osslsigncode
    double signTimeoutSeconds = 600;  // how long that command may take
    std::string tool = "osslsigncode";
};

// Whether any signing option but the command's own was given (they need --sign).
bool AnyKeyOption(const SignOptions& options);

// Refuses incomplete or contradictory options before the build starts. Throws Error.
void CheckSignOptions(const SignOptions& options);

// The installer signed, and the signature checked; warnings (an untrusted chain) are
// added to *warnings. Temporary files go into folder; the output's name is what a sign
// command sees as the file's name. Throws Error.
Bytes SignInstaller(std::span<const uint8_t> installer, const SignOptions& options, const std::filesystem::path& folder,
                    const std::string& outputName, std::vector<std::string>* warnings);

// What a signed file must be, whoever signed it: a certificate table at the end holding an
// Authenticode signature whose digest matches the file, everything in front of it the
// unsigned installer's bytes but the checksum and the security entry (and 0-7 zero bytes
// of padding), and the package where the stub finds it. Throws Error saying what differs.
void CheckSignedInstaller(std::span<const uint8_t> before, std::span<const uint8_t> after, const std::string& who);

}  // namespace marrowby
