// Reading the builder's input files whole: manifests, stubs, icons, licenses, installers.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/bytes.h"

namespace marrowby {

// The whole file. Throws Error: "cannot open <what> PATH: reason", or "cannot read
// <what> PATH" and why (a folder, a size no input has, a failed read); `what` ("the
// manifest") says what the file is for, when the path alone would not.
Bytes ReadWholeFile(const std::filesystem::path& path, std::string_view what = {});

// What a name that is neither a regular file nor a folder holds, for a message: "a
// symbolic link", "a FIFO", "a socket", "a device".
const char* FileTypeName(std::filesystem::file_type type);

}  // namespace marrowby
