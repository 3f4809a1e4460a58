// The build command's pipeline: package block, compression, installer file.
#pragma once

#include <filesystem>
#include <span>

#include "container.h"
#include "manifest.h"
#include "platform.h"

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

// Refuses an output path that would overwrite the manifest, the stub or a file the
// package takes, or that lies inside a [files] source folder (the next build would
// package the installer itself), or that is a folder.
void CheckOutputPath(const std::filesystem::path& output, const BuildPlan& plan, const std::filesystem::path& manifest,
                     const std::filesystem::path& stub);

// What a build reads, for a build system's dependency tracking: the manifest, the stub,
// the translations, every file the package takes, and each folder of a [files] source
// tree (so that a file added to it counts as a change).
std::vector<std::filesystem::path> BuildInputs(const BuildPlan& plan, const std::filesystem::path& manifest,
                                               const std::filesystem::path& stub,
                                               const std::filesystem::path& translations);

// A Makefile rule "target: input input ...", as make, Ninja and CMake's DEPFILE read it:
// absolute paths with forward slashes, a space and '#' escaped with a backslash and '$'
// doubled; one input per continued line.
std::string DependencyRule(const std::filesystem::path& target, const std::vector<std::filesystem::path>& inputs);

// The installer file while it is written: a temporary file beside it, renamed into
// place by Commit. Until then the destructor removes it, and so does a SIGINT, SIGTERM
// or SIGHUP (on Windows a ^C or a closed console), so a failed or interrupted build leaves neither a half-written
// installer nor the temporary file behind. Created before the long compression, it also finds an unwritable folder
// early.
class OutputFile {
  public:
    explicit OutputFile(const std::filesystem::path& path);  // throws Error
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::span<const uint8_t> bytes);  // throws Error
    void Commit();                               // throws Error
    const std::filesystem::path& temporary() const { return file_.path(); }
    // The folder it is written in, where a signer's temporaries go too.
    std::filesystem::path folder() const {
        std::filesystem::path parent = temporary().parent_path();
        return parent.empty() ? std::filesystem::path(".") : parent;
    }

  private:
    std::filesystem::path path_;
    TemporaryFile file_;
};

}  // namespace marrowby
