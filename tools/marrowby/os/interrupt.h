// Clean-up that an interrupt must not skip: ^C, SIGTERM or SIGHUP on Linux; ^C or a closed
// console on Windows. A guard holds one action while it lives; the handler runs every
// action held, the newest first, then ends the process as the interrupt would have. A
// signal handler may make only async-signal-safe calls, so each action is prepared whole
// when it is armed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace marrowby {

class InterruptGuard {
  public:
    InterruptGuard() = default;  // holds nothing yet
    ~InterruptGuard() { Disarm(); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Each replaces what this guard held. Throws Error when every slot is taken.
    void RemoveFile(const std::filesystem::path& path);
    void RemoveTree(const std::filesystem::path& path);
    // Linux only (the preview's): SIGTERM to a process and its group; a program run to its
    // end (args[0] a full path) with that environment and no input or output.
    void StopProcessGroup(int pid);
    void RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment);

    void Disarm();

  private:
    int slot_ = -1;
};

// While it lives, this thread takes no interrupt (Linux; nothing on Windows): for a file
// made and then guarded, so that an interrupt between the two cannot leave it behind. An
// interrupt that came meanwhile arrives at Release, with the guard armed.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld() { Release(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
    void Release();

  private:
    bool held_ = false;
};

}  // namespace marrowby
