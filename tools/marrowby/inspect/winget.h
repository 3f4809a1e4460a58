// marrowby winget: the Windows Package Manager's multi-file manifest for a built
// installer that reads the unattended switches.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace marrowby {

// The manifest versions written: the first is the default.
inline constexpr const char* WINGET_MANIFEST_VERSIONS[] = {"1.10.0", "1.28.0"};

struct WingetOptions {
    std::string url;               // where winget downloads the installer: https only
    std::string license;           // the license's name, as the store shows it
    std::string shortDescription;  // one line
    std::string id;                // Publisher.Product; empty: made from the package's publisher and name
    std::string locale = "en-US";  // the default locale's tag
    std::string manifestVersion = WINGET_MANIFEST_VERSIONS[0];
    uint32_t codePage = 1252;  // the names of a package whose header records no code page
};

struct WingetFile {
    std::string name;  // <id>.yaml, <id>.locale.<locale>.yaml, <id>.installer.yaml
    std::string text;  // UTF-8 YAML
};

struct WingetManifest {
    std::vector<WingetFile> files;      // version, default locale, installer
    std::vector<std::string> warnings;  // what was left out, and why
};

// The manifest of the installer's bytes: its SHA-256, its switches and exit codes, the
// uninstall entry it writes (by the installer's own rules), one installer node per
// architecture it installs its program on. Throws Error for an installer without the
// unattended bit or one its own loader refuses, a URL that is not https, and any value
// the schema's patterns or lengths refuse.
WingetManifest MakeWingetManifest(std::span<const uint8_t> file, const WingetOptions& options);

// A text as a double-quoted YAML scalar: every value stays a string ("1.10" too).
std::string YamlQuoted(std::string_view utf8);

}  // namespace marrowby
