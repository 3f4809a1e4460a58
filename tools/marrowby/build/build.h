// The build command: the manifest read, the package laid out and compressed behind the
// stamped stub, the installer signed and written in place, the depfile.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/progress.h"
#include "manifest/plan.h"
#include "os/platform.h"
#include "pe/container.h"
#include "sign/sign_options.h"

namespace marrowby {

struct BuiltInstaller {
    uint64_t size = 0;  // of the file
    uint32_t unpackedSize = 0, packedSize = 0;
};

// Lays the block out, then compresses it while a second thread reads the files into it,
// and pushes the installer as it is made: the stub, the region, the trailer. The memory
// it takes is the encoder's and a few MiB of buffers, whatever the package's size.
// Throws Error; what was pushed until then is no installer.
BuiltInstaller WriteInstaller(const BuildPlan& plan, std::span<const uint8_t> stub, const std::string& stubName,
                              const Push& push, const Progress& progress = {});

// WriteInstaller into memory.
Bytes BuildInstaller(const BuildPlan& plan, std::span<const uint8_t> stub, const std::string& stubName,
                     const Progress& progress = {});

// What build is asked to do.
struct BuildRequest {
    std::filesystem::path manifest, output;
    std::filesystem::path depfile;  // empty: none
    std::string stub;               // the --stub option; empty: the installed stub
    bool sign = false;              // --sign: osslsigncode with the key options
    SignOptions signing;            // a signCommand signs without --sign
    bool quiet = false;             // no progress
};

struct BuildReport {
    BuiltInstaller built;
    size_t entries = 0, languages = 0;
    size_t languageCopies = 0;  // sections beyond `languages`: texts of one under another LANGID
    double seconds = 0;
};

// Warnings as they arise, for the caller to show; they never fail the build.
using Warn = std::function<void(const std::vector<std::string>&)>;

// The build command's work, from the manifest to the installer in place (and its
// depfile). The output appears whole or not at all. Throws Error.
BuildReport BuildFromManifest(const BuildRequest& request, const Warn& warn);

// "wrote setup.exe (1.2 MiB): 3 entries, 2 languages; 4.0 MiB compressed to 30.1% in 1.5 s"
std::string BuildSummary(const std::string& output, const BuildReport& report);

}  // namespace marrowby
