// The system layer on Linux: arguments, environment, file times, temporary files and the
// signals that remove them.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "os/filetime.h"
#include "os/platform.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

std::string Reason() {
    return std::strerror(errno);
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO);
}

fs::path ProgramFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

uint64_t LastWriteFileTime(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw Error("cannot read the time of " + Utf8(path) + ": " + Reason());
    return FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool SetLastWriteFileTime(const fs::path& path, uint64_t filetime) {
    UnixTime time = UnixFromFileTime(filetime);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time.seconds;
    times[1].tv_nsec = time.nanoseconds;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

TemporaryFile::TemporaryFile(const fs::path& folder, const std::string& stem, bool, const std::string& failure) {
    std::string pattern = (folder / ("." + stem + ".XXXXXX")).string();
    std::string cannot = failure.empty() ? "cannot create a temporary file in " + folder.string() : failure;
    if (pattern.size() >= PATH_MAX) throw Error(cannot + ": the path is too long");
    int fd = mkstemp(pattern.data());  // mode 0600
    if (fd < 0) throw Error(cannot + ": " + Reason());
    handle_ = fd;
    path_ = pattern;
}

TemporaryFile::~TemporaryFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    if (!kept_) unlink(path_.c_str());
}

void TemporaryFile::Write(std::span<const uint8_t> bytes, bool fromStart) {
    int fd = static_cast<int>(handle_);
    if (fromStart && (lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0))
        throw Error("cannot write " + path_.string() + ": " + Reason());
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error("cannot write " + path_.string() + ": " + Reason());
        done += static_cast<size_t>(n);
    }
}

void TemporaryFile::Close(bool executable) {
    if (handle_ < 0) return;
    int fd = static_cast<int>(handle_);
    handle_ = -1;
    // rwxr-xr-x: an installer is a program; mkstemp made the file private.
    bool ok = !executable || fchmod(fd, 0755) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok) throw Error("cannot write " + path_.string() + ": " + Reason());
}

void TemporaryFile::RenameTo(const fs::path& path) {
    Close();
    if (rename(path_.c_str(), path.c_str()) != 0) throw Error("cannot write " + path.string() + ": " + Reason());
    kept_ = true;
    guard_.Disarm();
}

TemporaryFolder::TemporaryFolder(const fs::path& parent) {
    std::string pattern = (parent / ".marrowby-sign.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw Error("cannot create a temporary folder in " + parent.string() + ": " + Reason());
    path_ = pattern;
}

}  // namespace marrowby
