// The rules for every file the builder writes: what an output may not be, and the
// output written beside its name and renamed into place.
#pragma once

#include <filesystem>
#include <span>

#include "manifest/plan.h"
#include "os/platform.h"

namespace marrowby {

// Whether two paths name one file: the same file when both exist, else the same normal path.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether path lies below folder (normal paths compared).
bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// A file is written beside its name and renamed over it, which replaces whatever that
// name is: a device node, a FIFO or a symbolic link (not what it points to). Refuses
// those; a regular file, a folder (refused by its caller) or nothing passes. `named`
// starts the message ("the output setup.exe").
void CheckReplaceable(const std::filesystem::path& output, const std::string& named);

// Refuses a path for a file the build writes (`what`: "the output", "the depfile") that
// would overwrite the manifest, the stub or a file the package takes, or that lies inside
// a [files] source folder (the next build would package it), or that is a folder, a
// device, a FIFO or a link.
void CheckOutputPath(const std::filesystem::path& output, const BuildPlan& plan, const std::filesystem::path& manifest,
                     const std::filesystem::path& stub, const std::string& what = "the output");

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

  private:
    std::filesystem::path path_;
    InterruptsHeld held_;  // from before the file is made until it is guarded
    TemporaryFile file_;
};

}  // namespace marrowby
