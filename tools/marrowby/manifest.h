// Reading the TOML manifest into a package. Every refusal names the manifest key and
// the limit it breaks; MANIFEST.md describes the keys.
#pragma once

#include <filesystem>
#include <string_view>

#include "lzma_codec.h"
#include "package.h"

namespace marrowby {

struct BuildPlan {
    PackageSpec package;
    LzmaSettings lzma;
    uint32_t codePage = 1252;
};

// Reads the manifest file; relative paths in it are taken from its folder. Throws
// Error, one line per fault, each starting with the manifest's path.
BuildPlan LoadManifest(const std::filesystem::path& manifest);

// The same for a manifest text; sourceName prefixes the messages.
BuildPlan ParseManifest(std::string_view text, const std::filesystem::path& baseDir, const std::string& sourceName);

// FILETIME (100 ns since 1601-01-01 UTC) of a file's last modification.
uint64_t FileTimeOf(const std::filesystem::path& path);

}  // namespace marrowby
