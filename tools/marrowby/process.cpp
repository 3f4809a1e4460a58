/*
 * Runs another program and hands back its exit status, the text it printed and whether it ran out
 * of time. RunProgram turns the words into C arrays with ArgvPointers, forks, learns through a
 * pipe whether exec worked, waits with or without a time limit, and then collects the output with
 * ReadAll. A program that cannot be started ends in an Error; one that ran and failed shows only
 * in the status. FindProgram looks a name up without running it, and OutputTail shortens collected
 * output for messages.
 */
#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "error.h"

extern char** environ;

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The child wrote through the same open file, so the offset stands where its output ended and must
// go back to 0 first. A read error other than EINTR ends the loop and keeps what was read so far.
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

}  // namespace

// The pointers refer into the given strings, which must outlive the result and stay unchanged.
std::vector<char*> ArgvPointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::string OutputTail(const std::string& output, size_t size) {
    std::string tail = output.size() > size ? output.substr(output.size() - size) : output;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    return tail;
}

std::optional<fs::path> FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? std::optional(fs::path(name)) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The <= lets an empty last entry count: in "/bin:" start reaches 5, the length, and the entry
    // is taken as the current directory.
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
    auto cannot = [&](const char* what) {
        return Error("cannot start " + args[0] + ": " + what + ": " + std::strerror(errno));
    };
    char pattern[] = "/tmp/marrowby-output.XXXXXX";
    int out = mkstemp(pattern);
    if (out < 0) throw cannot("no temporary file");
    unlink(pattern);
    // A pipe closed on exec: the child writes exec's errno into it when exec fails.
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        close(out);
        throw cannot("no pipe");
    }
    // Both arrays are built before the fork, so the child allocates nothing between fork and exec.
    std::vector<char*> argv = ArgvPointers(args);
    std::vector<char*> envp = ArgvPointers(options.environment);
    pid_t pid = fork();
    if (pid < 0) {
        close(out);
        close(status[0]);
        close(status[1]);
        throw cannot("fork");
    }
    if (pid == 0) {
        if (options.timeoutSeconds > 0) setpgid(0, 0);  // its own group: a timeout ends what it started too
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (options.environment.empty())
            execvp(argv[0], argv.data());
        else
            execvpe(argv[0], argv.data(), envp.data());
        int error = errno;
        ssize_t ignored = write(status[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    // With its own write end still open, the parent would never see the end of file that a
    // successful exec gives.
    close(status[1]);
    int execError = 0;
    ssize_t got;
    while ((got = read(status[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    close(status[0]);

    ProgramRun run;
    int wstatus = 0;
    // The clock starts once exec has succeeded or failed, so starting up does not count.
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, options.timeoutSeconds > 0 ? WNOHANG : 0);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (done == 0) {
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (spent.count() >= options.timeoutSeconds) {
                run.timedOut = true;
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
                while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    run.output = ReadAll(out);
    close(out);
    // A full int in the pipe means exec failed. The child has been waited for by now, so throwing
    // leaves no zombie.
    if (got == sizeof execError) {
        if (execError == ENOENT)
            throw Error(args[0] + " is not installed" + (options.installHint.empty() ? "" : " " + options.installHint));
        errno = execError;
        throw cannot("exec");
    }
    // A program ended by a signal, the timeout's SIGKILL included, has status -1.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

}  // namespace marrowby
