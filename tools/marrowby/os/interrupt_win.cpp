// The interrupt guards on Windows: a console control handler (^C, ^Break, a closed
// console), which runs on a thread of its own and may therefore call anything.
#include <windows.h>

#include <mutex>

#include "base/error.h"
#include "os/interrupt.h"

namespace marrowby {
namespace {

struct Action {
    bool tree = false;
    unsigned order = 0;
    std::filesystem::path path;
};

constexpr int SLOTS = 32;
Action* g_actions[SLOTS];
std::mutex g_lock;  // the handler takes it too: it runs on a thread, not inside one
unsigned g_order = 0;
bool g_installed = false;

BOOL WINAPI OnControl(DWORD) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (unsigned last = ~0u;;) {
        const Action* next = nullptr;
        for (const Action* action : g_actions)
            if (action && action->order < last && (!next || action->order > next->order)) next = action;
        if (!next) break;
        std::error_code ec;
        if (next->tree)
            std::filesystem::remove_all(next->path, ec);
        else
            DeleteFileW(next->path.c_str());
        last = next->order;
    }
    return FALSE;  // the next handler, the default one, ends the process
}

int Arm(bool tree, const std::filesystem::path& path, int slot) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_installed) g_installed = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
    if (slot < 0)
        for (int i = 0; i < SLOTS && slot < 0; ++i)
            if (!g_actions[i]) slot = i;
    if (slot < 0) throw Error("too many clean-up actions at once for an interrupt");
    delete g_actions[slot];
    g_actions[slot] = new Action{tree, ++g_order, path};
    return slot;
}

}  // namespace

void InterruptGuard::RemoveFile(const std::filesystem::path& path) {
    slot_ = Arm(false, path, slot_);
}

void InterruptGuard::RemoveTree(const std::filesystem::path& path) {
    slot_ = Arm(true, path, slot_);
}

void InterruptGuard::Disarm() {
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> lock(g_lock);
    delete g_actions[slot_];
    g_actions[slot_] = nullptr;
    slot_ = -1;
}

InterruptsHeld::InterruptsHeld() = default;

void InterruptsHeld::Release() {
    held_ = false;
}

}  // namespace marrowby
