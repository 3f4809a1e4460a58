// What a manifest makes: the package, its compression and stamp, and what the build
// reads. The manifest's readers fill it; the build, its output checks and the depfile
// take it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "block/lzma_codec.h"
#include "block/package.h"
#include "pe/resources.h"

namespace marrowby {

struct BuildPlan {
    PackageSpec package;
    LzmaSettings lzma;
    // The code page the header records (0: the machine's ANSI code page) and the one
    // names and the license text are written in (1252 for 0, as for a Western machine).
    uint32_t codePage = 65001;
    uint32_t textCodePage = 65001;
    // TRAILER_ bits: [install] unattended sets TRAILER_UNATTENDED.
    uint32_t trailerBits = 0;
    // The icon and version block written into the stub. An empty original file name
    // stands for the output's own name, which the build command fills in.
    Stamp stamp;
    // [uninstall] builtin: the package's last two entries are the remover and its data,
    // whose contents the build fills in (FillRemover).
    bool builtinRemover = false;
    // How many of the package's languages, the last ones, are copies of another's texts
    // under a further LANGID (AddLanguageCopies).
    size_t languageCopies = 0;
    std::u16string removerMainArgs;  // [uninstall] main_args: the product's clean-up run, empty for none
    // What the build reads, so that the output cannot overwrite it or land inside it.
    std::vector<std::filesystem::path> inputs;        // files
    std::vector<std::filesystem::path> inputFolders;  // [files] source
    // "manifest:line:column: key: message", for stderr; the build goes on.
    std::vector<std::string> warnings;
};

}  // namespace marrowby
