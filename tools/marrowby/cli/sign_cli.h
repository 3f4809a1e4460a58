// The signing options of build and sign, and the sign command: signing an installer that
// is built already (built on one machine, signed on another).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "sign/sign_options.h"

namespace marrowby {

// The options that say how to sign, shared by build (after --sign) and sign.
void DeclareSigningOptions(CLI::App& command, SignOptions& options, const std::string& prefix);

struct SignArgs {
    std::string installer, output;
    bool inPlace = false, quiet = false;
    SignOptions signing;
};

// The sign command's arguments and options, on its subcommand.
void DeclareSign(CLI::App& command, SignArgs& args);
extern const char* const SIGN_SUMMARY;
// Exit status: 0 signed, 1 failed, 2 a wrong command line. Throws Error.
int RunSign(const SignArgs& args);

}  // namespace marrowby
