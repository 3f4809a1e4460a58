// Reading an installer back: inspect shows what it holds, verify checks it against
// every limit the stub relies on, extract writes its files out.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "package.h"

namespace marrowby {

struct ReadOptions {
    uint32_t codePage = 1252;  // the ANSI code page the file names were written in
};

// Prints the trailer, the compression, the header, the settings, the languages and
// the entries, as text or as JSON. Shows as much as can be read; returns false when
// the package could not be read to the end (the reason is printed too).
bool Inspect(std::span<const uint8_t> file, const std::string& fileName, bool json, const ReadOptions& options,
             std::ostream& out);

// Every way the installer breaks the format or a limit, one line each; empty when it
// is intact.
std::vector<std::string> Verify(std::span<const uint8_t> file, const ReadOptions& options);

struct ExtractOptions : ReadOptions {
    uint32_t arch = 0;     // ARCH_ bit of a host to extract for; 0 = every entry
    uint32_t osClass = 0;  // OS_ bit of a host to extract for; 0 = every entry
};

// Writes the entries (files, and the folders of directory-only entries) under dir
// with their last-write times. Returns the number of files written; throws Error.
size_t Extract(std::span<const uint8_t> file, const std::filesystem::path& dir, const ExtractOptions& options,
               std::ostream& log);

// Entry masks as the stub sees them: an all-zero mask stands for every bit.
uint32_t NormalisedFlags(uint32_t flags);

}  // namespace marrowby
