// Running programs on Linux: posix_spawnp, the output through an unlinked file or, for a
// contained program, a pipe; a contained program's descendants found through a subreaper.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/error.h"
#include "os/process.h"

extern char** environ;

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The output's last `kept` bytes (all of it when 0): what a message shows.
class KeptOutput {
  public:
    explicit KeptOutput(size_t kept) : kept_(kept) {}
    void Add(const char* bytes, size_t size) {
        text_.append(bytes, size);
        // Trimmed in steps, so that a stream of small reads does not move the text each time.
        if (kept_ && text_.size() > 2 * kept_) text_.erase(0, text_.size() - kept_);
    }
    std::string Take() {
        if (kept_ && text_.size() > kept_) text_.erase(0, text_.size() - kept_);
        return std::move(text_);
    }

  private:
    size_t kept_;
    std::string text_;
};

std::string ReadAll(int fd, size_t kept) {
    KeptOutput tail(kept);
    off_t size = lseek(fd, 0, SEEK_END);
    lseek(fd, kept && size > static_cast<off_t>(kept) ? size - static_cast<off_t>(kept) : 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        tail.Add(buffer, static_cast<size_t>(n));
    }
    return tail.Take();
}

// Reads what is there now; false at the end (every writer gone).
bool ReadAvailable(int fd, KeptOutput* tail) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            tail->Add(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n != 0;
    }
}

// This process's children now, from /proc (a subreaper's include its orphaned descendants).
std::vector<pid_t> Children() {
    std::vector<pid_t> out;
    pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        char path[64], stat[512];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) continue;
        stat[n] = 0;
        // "pid (name) state ppid ...": the name may hold anything, so from its last ')'.
        const char* close = std::strrchr(stat, ')');
        char state = 0;
        int parent = 0;
        if (close && sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == self)
            out.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return out;
}

// Kills the program's group and then, again and again, every child of this process that
// was not one before the program started: what the program left running, at any depth,
// comes to this process (a subreaper) as each level dies.
void EndAll(pid_t pid, const std::vector<pid_t>& before) {
    kill(-pid, SIGKILL);
    for (;;) {
        std::vector<pid_t> left;
        for (pid_t child : Children())
            if (std::find(before.begin(), before.end(), child) == before.end()) left.push_back(child);
        if (left.empty()) return;
        for (pid_t child : left) {
            kill(child, SIGKILL);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

// The descriptor at which a program finds the secret's pipe.
constexpr int SECRET_DESCRIPTOR = 3;

// A pipe holding the secret, its read end returned (close-on-exec, above the descriptors a
// child is given); -1 when there is none.
int SecretPipe(const std::string& secret, const std::string& program) {
    if (secret.empty()) return -1;
    int fds[2];
    // The pipe's buffer holds it whole (64 KiB on Linux), so nothing waits on the reader.
    if (secret.size() > 4096) throw Error("cannot start " + program + ": the password is longer than 4096 bytes");
    if (pipe2(fds, O_CLOEXEC) != 0) throw Error("cannot start " + program + ": " + std::strerror(errno));
    ssize_t n = write(fds[1], secret.data(), secret.size());
    close(fds[1]);
    int high = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    close(fds[0]);
    if (n != static_cast<ssize_t>(secret.size()) || high < 0) {
        if (high >= 0) close(high);
        throw Error("cannot start " + program + ": " + std::strerror(errno));
    }
    return high;
}

pid_t Start(const std::vector<std::string>& args, const RunOptions& options, int out, bool ownGroup, int secret = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawn_file_actions_addclose(&actions, out);
    if (secret >= 0) posix_spawn_file_actions_adddup2(&actions, secret, SECRET_DESCRIPTOR);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> argv = ArgvPointers(args);
    std::vector<char*> envp = ArgvPointers(options.environment);
    pid_t pid = 0;
    // glibc's posix_spawnp returns exec's own error: ENOENT when PATH has no such program.
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(),
                             options.environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error == ENOENT)
        throw Error(args[0] + " is not installed" + (options.installHint.empty() ? "" : " " + options.installHint));
    if (error) throw Error("cannot start " + args[0] + ": exec: " + std::strerror(error));
    return pid;
}

// Waits for the program; past timeoutSeconds (when not 0) kills it and its group and
// sets *timedOut. Returns its wait status.
int Wait(pid_t pid, double timeoutSeconds, bool* timedOut) {
    int wstatus = 0;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, timeoutSeconds > 0 ? WNOHANG : 0);
        if (done == pid) return wstatus;
        if (done < 0 && errno != EINTR) return wstatus;
        if (done != 0) continue;
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        if (spent.count() >= timeoutSeconds) {
            *timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            return wstatus;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A contained run: the output read from a pipe while the program runs, then everything
// it started ended.
ProgramRun RunContained(const std::vector<std::string>& args, const RunOptions& options, int secret) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw Error("cannot start " + args[0] + ": " + std::strerror(errno));
    int wasReaper = 0;
    prctl(PR_GET_CHILD_SUBREAPER, &wasReaper);
    std::vector<pid_t> before = Children();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = 0;
    try {
        pid = Start(args, options, fds[1], true, secret);
    } catch (const Error&) {
        prctl(PR_SET_CHILD_SUBREAPER, wasReaper);
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(fds[1]);
    InterruptGuard stop;
    stop.StopProcessGroup(pid);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    KeptOutput tail(options.outputKept);
    ProgramRun run;
    int wstatus = 0;
    bool open = true;
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (open) {
            pollfd p{fds[0], POLLIN, 0};
            poll(&p, 1, 20);
            open = ReadAvailable(fds[0], &tail);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        if (options.timeoutSeconds > 0 && spent.count() >= options.timeoutSeconds) {
            run.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    EndAll(pid, before);
    stop.Disarm();
    prctl(PR_SET_CHILD_SUBREAPER, wasReaper);
    if (open) ReadAvailable(fds[0], &tail);  // what the last writers left in the pipe
    close(fds[0]);
    run.output = tail.Take();
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

}  // namespace

std::optional<fs::path> FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? std::optional(fs::path(name)) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = std::min(dirs.find(':', start), dirs.size());
        fs::path candidate = fs::path(start == end ? "." : dirs.substr(start, end - start)) / name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> words = args;
    for (std::string& word : words)
        if (word == "{secret}") word = "/dev/fd/" + std::to_string(SECRET_DESCRIPTOR);
    int secret = SecretPipe(options.secret, args[0]);
    if (options.contained) {
        try {
            ProgramRun run = RunContained(words, options, secret);
            if (secret >= 0) close(secret);
            return run;
        } catch (const Error&) {
            if (secret >= 0) close(secret);
            throw;
        }
    }
    char pattern[] = "/tmp/marrowby-output.XXXXXX";
    int out = mkstemp(pattern);
    if (out < 0) {
        if (secret >= 0) close(secret);
        throw Error("cannot start " + args[0] + ": no temporary file: " + std::strerror(errno));
    }
    unlink(pattern);
    pid_t pid = 0;
    try {
        pid = Start(words, options, out, options.timeoutSeconds > 0, secret);
    } catch (const Error&) {
        if (secret >= 0) close(secret);
        close(out);
        throw;
    }
    if (secret >= 0) close(secret);
    ProgramRun run;
    int wstatus = Wait(pid, options.timeoutSeconds, &run.timedOut);
    run.output = ReadAll(out, options.outputKept);
    close(out);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args, const fs::path& log,
                                     const std::string& installHint) {
    int fds[2];
    if (pipe(fds) != 0) throw Error("cannot start " + args[0] + ": " + std::strerror(errno));
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        close(fds[0]);
        close(fds[1]);
        throw Error("cannot write " + log.string() + ": " + std::strerror(errno));
    }
    std::vector<std::string> words = args;
    for (std::string& word : words)
        if (word == "{ready}") word = std::to_string(fds[1]);
    RunOptions options;
    options.installHint = installHint;
    pid_t pid = 0;
    try {
        pid = Start(words, options, out, true);
    } catch (const Error&) {
        close(out);
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(out);
    close(fds[1]);
    pid_ = pid;
    ready_ = fds[0];
    stop_.StopProcessGroup(pid);
}

BackgroundProgram::~BackgroundProgram() {
    stop_.Disarm();
    if (ready_ >= 0) close(ready_);
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

std::string BackgroundProgram::ReadyLine(double timeoutSeconds) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    pollfd p{ready_, POLLIN, 0};
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) <= 0) continue;
        char c[32];
        ssize_t n = read(ready_, c, sizeof c);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        line.append(c, static_cast<size_t>(n));
    }
    if (line.find('\n') == std::string::npos) return {};
    return line.substr(0, line.find_first_of("\r\n"));
}

}  // namespace marrowby
