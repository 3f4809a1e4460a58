// What an output may not be, and the output file renamed into place once whole.
#include "build/output.h"

#include <algorithm>

#include "base/error.h"
#include "os/file_io.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// Resolves symbolic links in the part of the path that exists and keeps the rest, so a file not
// yet written can be compared too. On an error only the spelling is tidied.
fs::path Normal(const fs::path& path) {
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path.lexically_normal() : normal;
}

}  // namespace

void CheckReplaceable(const fs::path& output, const std::string& named) {
    std::error_code ec;
    // The link itself is examined, not its target, so an output that is a symbolic link is refused
    // even when it leads to a regular file. A folder passes here because CheckOutputPath refuses
    // it with a message of its own.
    fs::file_type type = fs::symlink_status(output, ec).type();
    if (ec || type == fs::file_type::not_found || type == fs::file_type::regular || type == fs::file_type::directory)
        return;
    throw Error(named + " is " + FileTypeName(type) +
                ", not a regular file; writing would replace it: remove it or write elsewhere");
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Two existing paths are compared as files, so a hard link or another spelling of the name is
    // caught; equivalent needs both to exist, hence the comparison by name below.
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return Normal(a) == Normal(b);
}

bool Inside(const fs::path& path, const fs::path& folder) {
    fs::path p = Normal(path), f = Normal(folder);
    // Compares whole components, not characters: /p/src/a.exe is inside /p/src, while
    // /p/src2/a.exe is not. The second condition leaves out the folder itself.
    auto [folderEnd, pathAt] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return folderEnd == f.end() && pathAt != p.end();
}

void CheckOutputPath(const fs::path& output, const BuildPlan& plan, const fs::path& manifest, const fs::path& stub,
                     const std::string& what) {
    const std::string named = what + " " + Utf8(output);
    CheckReplaceable(output, named);
    std::error_code ec;
    if (fs::is_directory(output, ec))
        throw Error(named + " is a folder; name the file to write in it, such as " +
                    Utf8(output / (what == "the output" ? "setup.exe" : "setup.d")));
    if (SameFile(output, manifest)) throw Error(named + " is the manifest; write it elsewhere");
    if (SameFile(output, stub)) throw Error(named + " is the stub; write it elsewhere");
    for (const fs::path& input : plan.inputs)
        if (SameFile(output, input))
            throw Error(named + " is " + Utf8(input) + ", which goes into the package; write it elsewhere");
    // The loop above knows only the files that are there now; a new name in a source folder would
    // pass it.
    for (const fs::path& folder : plan.inputFolders)
        if (Inside(output, folder))
            throw Error(named + " lies inside " + Utf8(folder) +
                        ", the [files] source folder, so the next build would package it; write it elsewhere");
}

OutputFile::OutputFile(const fs::path& path)
    : path_(path),
      file_(path.parent_path().empty() ? fs::path(".") : path.parent_path(), Utf8(path.filename()), false,
            "cannot write " + Utf8(path)) {
    file_.RemoveOnInterrupt();
    held_.Release();
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::span<const uint8_t> bytes) {
    file_.Write(bytes);
}

void OutputFile::Commit() {
    // Closed before the rename, so that if closing throws, whatever stood at path_ is still
    // untouched.
    file_.Close(true);
    file_.RenameTo(path_);
}

}  // namespace marrowby
