#include "build.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The temporary file a signal handler removes: a plain buffer, as the handler may only
// make async-signal-safe calls.
char g_temporary[PATH_MAX];

void RemoveTemporaryAndDie(int signal) {
    if (g_temporary[0]) unlink(g_temporary);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

fs::path Normal(const fs::path& path) {
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path.lexically_normal() : normal;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return Normal(a) == Normal(b);
}

bool Inside(const fs::path& path, const fs::path& folder) {
    fs::path p = Normal(path), f = Normal(folder);
    auto [folderEnd, pathAt] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return folderEnd == f.end() && pathAt != p.end();
}

std::string Reason() {
    return std::strerror(errno);
}

// The new installer is renamed over an existing output, which replaces whatever that
// name is: a device node, a FIFO or a symbolic link (not what it points to). Only a
// regular file (or a folder, refused with its own message) passes.
void CheckOutputKind(const fs::path& output, const std::string& named) {
    struct stat st;
    if (lstat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
    const char* kind = S_ISLNK(st.st_mode)                          ? "a symbolic link"
                       : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "no regular file";
    throw Error(named + " is " + kind +
                ", not a regular file; the installer would replace it: remove it or write the installer elsewhere");
}

}  // namespace

Bytes BuildInstaller(const BuildPlan& plan, std::span<const uint8_t> stub, const std::string& stubName,
                     const Progress& progress) {
    CheckStub(stub, stubName);
    Stamp stamp = plan.stamp;
    VersionFields& version = stamp.version;
    if (version.originalFilename.empty()) version.originalFilename = "setup.exe";
    version.internalName = fs::path(version.originalFilename).stem().string();
    Bytes stamped;
    try {
        stamped = StampStub(stub, stamp);
    } catch (const Error& e) {
        throw Error("cannot write the icon and version into the stub " + stubName + ": " + e.what());
    }
    // A block past the memory limit is refused before its contents are read.
    Bytes block = WriteBlock(plan.package, std::min(MaxBlockSize(stamped.size()), PACKAGE_MEMORY_LIMIT),
                             [](uint64_t size) { CheckPackageMemory(size, 0); });
    Bytes region = CompressRegion(block, plan.lzma, progress);
    CheckPackageMemory(block.size(), region.size());
    uint32_t size = static_cast<uint32_t>(block.size());
    return AssembleInstaller(stamped, region, ByteSum(block.data(), size), size);
}

void CheckOutputPath(const fs::path& output, const BuildPlan& plan, const fs::path& manifest, const fs::path& stub) {
    const std::string named = "the output " + output.string();
    CheckOutputKind(output, named);
    std::error_code ec;
    if (fs::is_directory(output, ec))
        throw Error(named + " is a folder; name the installer to write in it, such as " +
                    (output / "setup.exe").string());
    if (SameFile(output, manifest)) throw Error(named + " is the manifest; write the installer elsewhere");
    if (SameFile(output, stub)) throw Error(named + " is the stub; write the installer elsewhere");
    for (const fs::path& input : plan.inputs)
        if (SameFile(output, input))
            throw Error(named + " is " + input.string() +
                        ", which goes into the package; write the installer elsewhere");
    for (const fs::path& folder : plan.inputFolders)
        if (Inside(output, folder))
            throw Error(named + " lies inside " + folder.string() +
                        ", the [files] source folder, so the next build would package the installer; write it "
                        "elsewhere");
}

OutputFile::OutputFile(const fs::path& path) : path_(path) {
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    if (pattern.size() >= sizeof g_temporary) throw Error("cannot write " + path.string() + ": the path is too long");
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) throw Error("cannot write " + path.string() + ": " + Reason());
    temporary_ = pattern;
    std::memcpy(g_temporary, pattern.c_str(), pattern.size() + 1);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTemporaryAndDie);
}

OutputFile::~OutputFile() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temporary_.c_str());
    g_temporary[0] = 0;
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error("cannot write " + path_.string() + ": " + Reason());
        done += static_cast<size_t>(n);
    }
}

void OutputFile::Commit() {
    // rwxr-xr-x: an installer is a program; mkstemp made the file private.
    if (fchmod(fd_, 0755) != 0 || close(fd_) != 0) {
        fd_ = -1;
        throw Error("cannot write " + path_.string() + ": " + Reason());
    }
    fd_ = -1;
    if (rename(temporary_.c_str(), path_.c_str()) != 0) throw Error("cannot write " + path_.string() + ": " + Reason());
    committed_ = true;
}

}  // namespace marrowby
