// Authenticode signing of a finished installer, three ways: osslsigncode with a key in a
// file (PKCS#12, or a PEM or DER key beside its certificate), osslsigncode with a key in a
// PKCS#11 module (a USB token, a network or cloud HSM), or a command of the publisher's
// own (a signing service's client, signtool) that signs a copy in place. Whatever signed
// it, the result is checked before it is kept. A password or PIN never appears on a
// command line nor in the signer's environment: osslsigncode reads it (-readpass) from the
// user's own file, or from a pipe (on Windows a file in a private temporary folder).
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "sign/sign_options.h"

namespace marrowby {

// How much of the end of a signer's output is kept for the message when it fails: enough
// for its last errors, however much it writes.
constexpr size_t SIGNER_OUTPUT_KEPT = size_t{64} << 10;

// Whether any signing option but the command's own was given (they need --sign).
bool AnyKeyOption(const SignOptions& options);

// Refuses incomplete or contradictory options before the build starts. Throws Error.
void CheckSignOptions(const SignOptions& options);

// The installer signed, and the signature checked; warnings (an untrusted chain) are
// added to *warnings. The files a signer needs are in a TemporaryFolder; the output's
// name is what a sign command sees as the file's name. Throws Error.
Bytes SignInstaller(std::span<const uint8_t> installer, const SignOptions& options, const std::string& outputName,
                    std::vector<std::string>* warnings);

// A program that goes into the package (the builtin remover) signed the same ways, and
// its signature checked as CheckSignedProgram does; a signer sees it by its own name.
// Throws Error.
Bytes SignProgram(std::span<const uint8_t> program, const SignOptions& options, const std::string& name,
                  std::vector<std::string>* warnings);

// What a signed program must be: a certificate table at the end holding a signature whose
// digest matches the file and that verifies, everything in front of it the unsigned
// program's bytes but the checksum and the security entry (and 0-7 zero bytes of
// padding). what names it in the message ("the installer", "uninstall.exe"). Throws Error
// saying what differs.
void CheckSignedProgram(std::span<const uint8_t> before, std::span<const uint8_t> after, const std::string& who,
                        const std::string& what);

// What a signed installer must be, whoever signed it: a signed program as above, with the
// package where the stub finds it and intact. Throws Error saying what differs.
void CheckSignedInstaller(std::span<const uint8_t> before, std::span<const uint8_t> after, const std::string& who);

}  // namespace marrowby
