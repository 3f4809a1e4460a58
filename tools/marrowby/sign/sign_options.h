// How to sign: the options that build --sign and sign take, read by the osslsigncode
// run and by a signing command alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace marrowby {

// What is signed: the installer, whose package must stay where the stub finds it, or a
// program that goes into the package (the builtin remover), signed as built.
enum class SignedFile { Installer, Program };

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

}  // namespace marrowby
