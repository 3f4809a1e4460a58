// The system layer on Linux: arguments, environment, file times, temporary files and the
// signals that remove them.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "os/filetime.h"
#include "os/platform.h"

extern char** environ;

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// Takes errno as it stands, so call it before any clean-up that may overwrite it.
std::string Reason() {
    return std::strerror(errno);
}

constexpr char SCRATCH_PREFIX[] = "marrowby-scratch.";
// Made once the folder's lock is held: a folder without it may be one whose builder has
// not taken the lock yet, and is left alone.
constexpr char SCRATCH_MARK[] = ".locked";

fs::path SystemTemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return folder && *folder ? fs::path(folder) : fs::path("/tmp");
}

}  // namespace

void RemoveAbandonedTemporaryFolders() {
    fs::path temp = SystemTemporaryFolder();
    DIR* dir = opendir(temp.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, SCRATCH_PREFIX, sizeof SCRATCH_PREFIX - 1) != 0) continue;
        fs::path path = temp / entry->d_name;
        struct stat st {};
        // lstat does not follow a symbolic link, so a link with a matching name is skipped, as is
        // another user's folder.
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A living builder holds the lock; the kernel lets it go when the builder dies.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && faccessat(fd, SCRATCH_MARK, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
        // Also drops a lock taken above. A builder that has just made its folder and finds it
        // locked by this scan waits in its own flock until then.
        close(fd);
    }
    closedir(dir);
}

std::vector<std::string> EnvironmentWithout(const std::string& name) {
    std::vector<std::string> out;
    // The '=' must follow the name directly: "KEY" drops "KEY=1" but keeps "KEYS=1". Once strncmp
    // has matched, the entry is at least as long as the name, so the index reaches its terminator
    // at most.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, name.c_str(), name.size()) != 0 || (*entry)[name.size()] != '=')
            out.emplace_back(*entry);
    return out;
}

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
    // The link names the running binary however it was started; if it cannot be read, the current
    // folder stands in.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

uint64_t LastWriteFileTime(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw Error("cannot read the time of " + Utf8(path) + ": " + Reason());
    return FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool SetLastWriteFileTime(const fs::path& path, uint64_t filetime) {
    // Before 1970 the seconds are negative and the nanoseconds still count forward: one tick
    // before the epoch gives -1 s and 999999900 ns, a form utimensat takes.
    UnixTime time = UnixFromFileTime(filetime);
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time.seconds;
    times[1].tv_nsec = time.nanoseconds;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

namespace {

constexpr char TEMPORARY_SUFFIX[] = ".marrowby";

// .<stem>.<6 letters or digits>.marrowby, as TemporaryFile names them.
bool TemporaryName(const std::string& name, const std::string& stem) {
    // The prefix is the stem and its two dots. For the stem "setup" it is 7, so a name must have 7
    // + 6 + 9 = 22 characters. The length is compared first, which keeps the later indexes inside
    // the name.
    size_t prefix = stem.size() + 2, suffix = sizeof TEMPORARY_SUFFIX - 1;
    return name.size() == prefix + 6 + suffix && name[0] == '.' && name.compare(1, stem.size(), stem) == 0 &&
           name[prefix - 1] == '.' && name.compare(prefix + 6, suffix, TEMPORARY_SUFFIX) == 0;
}

void RemoveAbandonedTemporaryFiles(const fs::path& folder, const std::string& stem) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        if (!TemporaryName(entry->d_name, stem)) continue;
        fs::path path = folder / entry->d_name;
        // Without O_NONBLOCK, opening a FIFO of that name would wait for a writer.
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // fstat looks at what was opened, not at the name again. The lock is tried last and
        // without waiting: a builder still writing its file holds it, so that file stays.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

}  // namespace

TemporaryFile::TemporaryFile(const fs::path& folder, const std::string& stem, bool, const std::string& failure) {
    std::string pattern = (folder / ("." + stem + ".XXXXXX" + TEMPORARY_SUFFIX)).string();
    std::string cannot = failure.empty() ? "cannot create a temporary file in " + folder.string() : failure;
    if (pattern.size() >= PATH_MAX) throw Error(cannot + ": the path is too long");
    RemoveAbandonedTemporaryFiles(folder, stem);
    // Close-on-exec: a program this one runs, and what that leaves running, holds no lock.
    int fd = mkostemps(pattern.data(), sizeof TEMPORARY_SUFFIX - 1, O_CLOEXEC);  // mode 0600
    // Keeps another builder's sweep for the same stem off this file while the descriptor is open.
    // Skipped on failure, so that errno still holds the reason for the throw below.
    if (fd >= 0) flock(fd, LOCK_EX);
    if (fd < 0) throw Error(cannot + ": " + Reason());
    handle_ = fd;
    // mkostemps has put the random letters into the pattern itself, which is now the real name.
    path_ = pattern;
}

TemporaryFile::~TemporaryFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    // Also removes a file that was closed but never renamed. guard_ is destroyed after this body,
    // so an interrupt is covered until the file is gone.
    if (!kept_) unlink(path_.c_str());
}

void TemporaryFile::Write(std::span<const uint8_t> bytes, bool fromStart) {
    int fd = static_cast<int>(handle_);
    // Both calls are needed: the seek alone would leave the tail of a longer earlier text, the cut
    // alone would leave the offset past the new end.
    if (fromStart && (lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0))
        throw Error("cannot write " + path_.string() + ": " + Reason());
    // write may take only part of the bytes, so the loop goes on from where it stopped.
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
    // Cleared before anything can fail, so that the destructor does not close the descriptor a
    // second time.
    handle_ = -1;
    // rwxr-xr-x: an installer is a program; mkstemp made the file private.
    bool ok = !executable || fchmod(fd, 0755) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok) throw Error("cannot write " + path_.string() + ": " + Reason());
}

void TemporaryFile::RenameTo(const fs::path& path) {
    // Does nothing if the file is already closed; an installer must therefore have had Close(true)
    // before this. The target must be on the same file system, or rename fails.
    Close();
    if (rename(path_.c_str(), path.c_str()) != 0) throw Error("cannot write " + path.string() + ": " + Reason());
    // Set only after the rename worked: after a failure the destructor still removes the file.
    kept_ = true;
    guard_.Disarm();
}

TemporaryFolder::TemporaryFolder() {
    RemoveAbandonedTemporaryFolders();
    fs::path temp = SystemTemporaryFolder();
    std::string pattern = (temp / (std::string(SCRATCH_PREFIX) + "XXXXXX")).string();
    // Made and guarded with no interrupt in between, so that none leaves it behind.
    InterruptsHeld held;
    if (!mkdtemp(pattern.data()))  // mode 0700
        throw Error("cannot create a temporary folder in " + temp.string() + ": " + Reason());
    path_ = pattern;
    guard_.RemoveTree(path_);
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The lock comes first and the mark second, since a sweep removes only folders that have the
    // mark and whose lock is free.
    int mark = fd < 0 || flock(fd, LOCK_EX) != 0
                   ? -1
                   : open((path_ / SCRATCH_MARK).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (mark < 0) {
        // Saved now, because the clean-up below may change errno. That clean-up is done here since
        // a constructor that throws gets no destructor call.
        std::string reason = Reason();
        if (fd >= 0) close(fd);
        std::error_code ec;
        fs::remove_all(path_, ec);
        throw Error("cannot create a temporary folder in " + temp.string() + ": " + reason);
    }
    close(mark);
    // The descriptor stays open as long as the object lives, and the lock with it.
    lock_ = fd;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    // The guard is disarmed only after the removal, so an interrupt halfway still clears the rest;
    // the lock goes last.
    fs::remove_all(path_, ec);
    guard_.Disarm();
    if (lock_ >= 0) close(static_cast<int>(lock_));
}

}  // namespace marrowby
