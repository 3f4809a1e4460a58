// Signing through a command of the publisher's own: a signing service's client, signtool.
// It runs without a shell, on a copy of the unsigned installer that it signs in place.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "sign/sign_options.h"

namespace marrowby {

// The command's words: split at blanks, "..." and '...' quote (blanks and the other quote
// inside), a backslash is an ordinary character (Windows paths). At least one word must
// be {} alone, which stands for the installer's path. Throws Error.
std::vector<std::string> SplitCommand(const std::string& command);

// Runs options.signCommand on a copy of the file (the installer, or a program of its
// package) named outputName in a private temporary folder (outside the output's), and
// returns what it made of it, checked as that kind of file. Throws Error.
Bytes RunSignCommand(std::span<const uint8_t> file, const SignOptions& options, const std::string& outputName,
                     SignedFile kind = SignedFile::Installer);

}  // namespace marrowby
