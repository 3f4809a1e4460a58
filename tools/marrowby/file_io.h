// Reading the builder's input files whole: manifests, stubs, icons, licenses, installers.
#pragma once

#include <filesystem>
#include <string_view>

#include "bytes.h"

namespace marrowby {

// The whole file. Throws Error: "cannot open <what> PATH: reason", or "cannot read
// <what> PATH" and why (a folder, a size no input has, a failed read); `what` ("the
// manifest") says what the file is for, when the path alone would not.
Bytes ReadWholeFile(const std::filesystem::path& path, std::string_view what = {});

}  // namespace marrowby
