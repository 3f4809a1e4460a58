// Reading the TOML manifest into a package. Every refusal names the manifest key and
// the limit it breaks; MANIFEST.md describes the keys.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "manifest/languages.h"
#include "manifest/plan.h"
#include "pe/dialog_template.h"

namespace marrowby {

struct ManifestOptions {
    const LanguageCatalog* languages = nullptr;  // the built-in languages; nullptr: English only
    // SOURCE_DATE_EPOCH: file times later than this (Unix seconds) are clamped to it, so
    // that a checkout's times do not reach the installer. Times the manifest writes stay.
    std::optional<int64_t> sourceDateEpoch;
    // The stub's wizard: a text the manifest writes, or one the product name lengthens,
    // that would be cut in its control is warned of. nullptr: no such warning.
    const DialogTemplate* dialog = nullptr;
    // The remover's window, whose texts are measured too when the package has the remover.
    const DialogTemplate* removerDialog = nullptr;
};

// Reads the manifest file; relative paths in it are taken from its folder. Throws
// Error, one line per fault, each starting with the manifest's path and, where the
// fault lies in the manifest, the line and column.
BuildPlan LoadManifest(const std::filesystem::path& manifest, const ManifestOptions& options = {});

// The same for a manifest text; sourceName prefixes the messages.
BuildPlan ParseManifest(std::string_view text, const std::filesystem::path& baseDir, const std::string& sourceName,
                        const ManifestOptions& options = {});

// FILETIME (100 ns since 1601-01-01 UTC) of a file's last modification.
uint64_t FileTimeOf(const std::filesystem::path& path);

// SOURCE_DATE_EPOCH's value: decimal seconds since 1970. Throws Error otherwise.
int64_t ParseSourceDateEpoch(std::string_view value);

// SOURCE_DATE_EPOCH's value when it is set and not empty. Throws Error when it is no such number.
std::optional<int64_t> SourceDateEpochFromEnvironment();

// A license text in the package's code page. UTF-8 (with or without a byte-order mark)
// and UTF-16 with a byte-order mark are converted, the mark dropped; other bytes are
// taken as already in the code page, and a warning says so. Throws Error naming the
// line of a character the code page lacks.
Bytes LicenseInCodePage(const std::string& raw, const class CodePage& codePage, std::string* warning);

}  // namespace marrowby
