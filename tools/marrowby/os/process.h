// Running other programs (osslsigncode, Wine, Xvfb) without a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/interrupt.h"

namespace marrowby {

struct ProgramRun {
    int status = -1;        // the exit code; -1 when a signal ended it
    bool timedOut = false;  // it ran past the limit and was killed
    std::string output;     // stdout and stderr
};

struct RunOptions {
    // The whole environment of the program ("NAME=value"); empty: this process's own.
    std::vector<std::string> environment;
    // Said after "X is not installed" when the program cannot be found: "(Debian: ...)".
    std::string installHint;
    // Seconds after which the program and its process group are killed; 0: no limit.
    double timeoutSeconds = 0;
    // A password or PIN that the program reads from the file an argument "{secret}" is
    // made to name. On Linux that is /dev/fd/3, a pipe holding it, so that it is on no
    // disk; on Windows a file of this user's alone in secretFolder (a TemporaryFolder),
    // removed when the program ends.
    std::string secret;
    std::filesystem::path secretFolder;
    // Nothing it starts outlives it (a signer): on Linux it runs in a process group of its
    // own with this process a subreaper, and when it exits, times out or an interrupt
    // comes, the group and every process it started that came to this process (one that
    // left the group with setsid) are killed; on Windows its job is ended. Its output is
    // read through a pipe as it comes.
    bool contained = false;
    // Only the last this many bytes of the output are kept, however much it writes; 0: all.
    size_t outputKept = 0;
};

// Runs args[0] (looked up in PATH) with args, its stdin /dev/null, and collects what it
// writes. Unless contained, the output goes through an unlinked temporary file, not a
// pipe: programs it starts and that outlive it (Wine's background processes) would hold a
// pipe open. Throws
// Error when it cannot be started, saying that it is not installed when it is not found.
// An argument "{secret}" becomes the name of the file holding options.secret.
ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options = {});

// Linux only (the preview's Xvfb): a program left running, in a process group of its own
// so that a ^C on the terminal reaches only marrowby, until the object is gone; an
// interrupt stops it too. Its input is /dev/null, its output goes to log. Where an
// argument is "{ready}", the program gets the write end of a pipe whose first line
// ReadyLine returns: the way a server says that it accepts clients. Throws Error.
class BackgroundProgram {
  public:
    BackgroundProgram(const std::vector<std::string>& args, const std::filesystem::path& log,
                      const std::string& installHint = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The first line the program wrote on the ready pipe, without its line break; empty
    // when it wrote none within the time, or ended.
    std::string ReadyLine(double timeoutSeconds);

  private:
    int pid_ = 0, ready_ = -1;
    InterruptGuard stop_;
};

// The char* array that exec takes: one pointer into each string, then a null. The
// strings must outlive it.
std::vector<char*> ArgvPointers(const std::vector<std::string>& strings);

// The last `size` bytes of a program's output, without its final line breaks: enough of
// it to say why the program failed.
std::string OutputTail(const std::string& output, size_t size);

// Where PATH finds an executable of that name; nullopt when it does not.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

}  // namespace marrowby
