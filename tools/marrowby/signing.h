// Authenticode signing of the finished installer with osslsigncode, before it is renamed
// into place. The password never appears on a command line: osslsigncode reads it from a
// file (-readpass), the user's own or a private temporary one.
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
    std::string pkcs12;           // a PKCS#12 file, or ...
    std::string cert, key;        // ... a certificate (PEM or DER) and its key
    std::string passwordEnv;      // the name of an environment variable holding the password
    std::string passwordFile;     // or a file holding it
    std::string timestamp;        // an RFC 3161 timestamp server's address; empty: none
    std::optional<int64_t> time;  // the signing time (SOURCE_DATE_EPOCH), Unix seconds
    std::string tool = "osslsigncode";
};

// Refuses incomplete or contradictory options before the build starts. Throws Error.
void CheckSignOptions(const SignOptions& options);

// The installer signed, and the signature verified; warnings (an untrusted chain) are
// added to *warnings. Temporary files go into folder. Throws Error.
Bytes SignInstaller(std::span<const uint8_t> installer, const SignOptions& options, const std::filesystem::path& folder,
                    std::vector<std::string>* warnings);

}  // namespace marrowby
