// The interrupt guards on Linux: a handler for SIGINT, SIGTERM and SIGHUP that runs the
// armed actions with async-signal-safe calls only (unlink, kill, fork, execve, waitpid).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "base/error.h"
#include "os/interrupt.h"
#include "os/process.h"

namespace marrowby {
namespace {

struct Action {
    enum Kind { FILE, TREE, GROUP, PROGRAM } kind = FILE;
    unsigned order = 0;  // newest first
    std::string path;
    int pid = 0;
    std::vector<std::string> args, environment;
    std::vector<char*> argv, envp;
};

// Enough for every clean-up one command holds at once.
constexpr int SLOTS = 32;
std::atomic<Action*> g_actions[SLOTS];
std::mutex g_arming;  // arming and disarming; the handler only reads
unsigned g_order = 0;
bool g_installed = false;
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

void RunNow(char** argv, char** envp) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}

void Perform(const Action& action) {
    switch (action.kind) {
        case Action::FILE:
            unlink(action.path.c_str());
            break;
        case Action::GROUP:
            kill(-action.pid, SIGTERM);
            kill(action.pid, SIGTERM);
            break;
        case Action::TREE:
        case Action::PROGRAM:
            RunNow(const_cast<char**>(action.argv.data()), const_cast<char**>(action.envp.data()));
            break;
    }
}

extern "C" void OnInterrupt(int signal) {
    for (unsigned last = ~0u;;) {  // the newest action not yet run, each time
        const Action* next = nullptr;
        for (std::atomic<Action*>& slot : g_actions) {
            const Action* action = slot.load();
            if (action && action->order < last && (!next || action->order > next->order)) next = action;
        }
        if (!next) break;
        Perform(*next);
        last = next->order;
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Once per process; a signal the process was started to ignore (nohup) stays ignored.
void Install() {
    if (g_installed) return;
    g_installed = true;
    for (int signal : INTERRUPTS) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = OnInterrupt;
        sigemptyset(&handler.sa_mask);
        for (int other : INTERRUPTS) sigaddset(&handler.sa_mask, other);
        sigaction(signal, &handler, nullptr);
    }
}

int Arm(Action* action, int slot) {
    std::lock_guard<std::mutex> lock(g_arming);
    Install();
    action->order = ++g_order;
    if (!action->argv.empty()) action->argv.clear();
    for (std::string& arg : action->args) action->argv.push_back(arg.data());
    action->argv.push_back(nullptr);
    for (std::string& entry : action->environment) action->envp.push_back(entry.data());
    action->envp.push_back(nullptr);
    if (slot < 0)
        for (int i = 0; i < SLOTS && slot < 0; ++i)
            if (!g_actions[i].load()) slot = i;
    if (slot < 0) {
        delete action;
        throw Error("too many clean-up actions at once for an interrupt");
    }
    delete g_actions[slot].exchange(action);
    return slot;
}

}  // namespace

void InterruptGuard::RemoveFile(const std::filesystem::path& path) {
    auto* action = new Action;
    action->path = path.string();
    slot_ = Arm(action, slot_);
}

void InterruptGuard::RemoveTree(const std::filesystem::path& path) {
    auto* action = new Action;
    action->kind = Action::TREE;
    action->args = {"/bin/rm", "-rf", "--", path.string()};
    slot_ = Arm(action, slot_);
}

void InterruptGuard::StopProcessGroup(int pid) {
    auto* action = new Action;
    action->kind = Action::GROUP;
    action->pid = pid;
    slot_ = Arm(action, slot_);
}

void InterruptGuard::RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    auto* action = new Action;
    action->kind = Action::PROGRAM;
    action->args = args;
    action->environment = environment;
    slot_ = Arm(action, slot_);
}

void InterruptGuard::Disarm() {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> lock(g_arming);
    // The handler may be reading it on this thread only if a signal lands right here,
    // and then the process ends before the delete matters.
    delete g_actions[slot_].exchange(nullptr);
    slot_ = -1;
}

InterruptsHeld::InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : INTERRUPTS) sigaddset(&set, signal);
    held_ = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void InterruptsHeld::Release() {
    if (!held_) return;
    held_ = false;
    sigset_t set;
    sigemptyset(&set);
    for (int signal : INTERRUPTS) sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace marrowby
