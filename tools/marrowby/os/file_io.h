// Reading the builder's input files whole (manifests, stubs, icons, licenses, installers),
// and writing a signer's scratch files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace marrowby {

// The whole file. Throws Error: "cannot open <what> PATH: reason", or "cannot read
// <what> PATH" and why (a folder, a size no input has, a failed read); `what` ("the
// manifest") says what the file is for, when the path alone would not.
Bytes ReadWholeFile(const std::filesystem::path& path, std::string_view what = {});

// Writes bytes to path, a new file or one replaced (a private scratch folder's: no
// checks, no atomic rename). Throws Error.
void WriteWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// What a name that is neither a regular file nor a folder holds, for a message: "a
// symbolic link", "a FIFO", "a socket", "a device".
const char* FileTypeName(std::filesystem::file_type type);

}  // namespace marrowby
