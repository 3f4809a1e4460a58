// Running programs on Linux: posix_spawnp, the output through an unlinked file.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

std::string ReadAll(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Starts the program with stdin /dev/null and stdout and stderr on `out`; in a process
// group of its own when ownGroup (a time limit, so that a timeout ends what it started
// too; a background program, which a ^C on the terminal must not reach).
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
    char pattern[] = "/tmp/marrowby-output.XXXXXX";
    int out = mkstemp(pattern);
    if (out < 0) throw Error("cannot start " + args[0] + ": no temporary file: " + std::strerror(errno));
    unlink(pattern);
    std::vector<std::string> words = args;
    for (std::string& word : words)
        if (word == "{secret}") word = "/dev/fd/" + std::to_string(SECRET_DESCRIPTOR);
    pid_t pid = 0;
    int secret = -1;
    try {
        secret = SecretPipe(options.secret, args[0]);
        pid = Start(words, options, out, options.timeoutSeconds > 0, secret);
    } catch (const Error&) {
        if (secret >= 0) close(secret);
        close(out);
        throw;
    }
    if (secret >= 0) close(secret);
    ProgramRun run;
    int wstatus = Wait(pid, options.timeoutSeconds, &run.timedOut);
    run.output = ReadAll(out);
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
