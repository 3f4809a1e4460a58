// The interrupt guards on Linux: what a signal leaves behind. Each case runs in a child
// process that arms guards and is then signalled, as ^C would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/interrupt.h"
#include "os/process.h"

namespace fs = std::filesystem;
using namespace marrowby;

namespace {

// The cases judge a process started as a shell's foreground job starts it. A test run
// started with these ignored (nohup, a script's background job) would hand that on, and a
// signal the process was started to ignore stays ignored, by design. Before any guard arms.
[[maybe_unused]] const bool g_defaultDispositions = [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    return true;
}();

fs::path Scratch(const char* name) {
    fs::path folder =
        fs::temp_directory_path() / (std::string("marrowby-interrupt-") + name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Runs body in a child, which then signals itself; the status it ended with.
template <class Body>
int SignalledChild(int signal, Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        raise(signal);
        _exit(0);  // not reached: the signal ends the child
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(InterruptGuard, EachSignalRunsTheArmedActionsNewestFirstAndStillEndsTheProcess) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        fs::path folder = Scratch("order");
        fs::path file = folder / "secret", tree = folder / "tree", log = folder / "log";
        int status = SignalledChild(signal, [&] {
            Touch(file);
            fs::create_directories(tree / "deep");
            Touch(tree / "deep" / "file");
            static InterruptGuard removeTree, removeFile, note;
            removeTree.RemoveTree(tree);
            removeFile.RemoveFile(file);
            // The newest runs first, so it still sees the tree.
            note.RunProgram(
                {"/bin/sh", "-c", "test -d '" + tree.string() + "' && echo before >> '" + log.string() + "'"}, {});
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(tree));
        std::ifstream in(log);
        std::string line;
        EXPECT_TRUE(std::getline(in, line) && line == "before");
        fs::remove_all(folder);
    }
}

TEST(InterruptGuard, DisarmedAndReplacedActionsAreNotRun) {
    fs::path folder = Scratch("disarm");
    fs::path kept = folder / "kept", replaced = folder / "replaced", removed = folder / "removed";
    int status = SignalledChild(SIGTERM, [&] {
        for (const fs::path& p : {kept, replaced, removed}) Touch(p);
        static InterruptGuard disarmed, moved;
        disarmed.RemoveFile(kept);
        disarmed.Disarm();
        moved.RemoveFile(replaced);
        moved.RemoveFile(removed);  // a guard holds one action: the newer
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(replaced));
    EXPECT_FALSE(fs::exists(removed));
    fs::remove_all(folder);
}

TEST(InterruptGuard, ABackgroundProgramIsStoppedByTheInterruptAndByItsEnd) {
    fs::path folder = Scratch("background");
    // The ready line arrives; the program and what it started end with the object.
    {
        BackgroundProgram program({"/bin/sh", "-c", "echo 42 >&$0; exec sleep 600", "{ready}"}, folder / "log");
        EXPECT_EQ(program.ReadyLine(30), "42");
    }
    fs::path pidFile = folder / "pid";
    int status = SignalledChild(SIGINT, [&] {
        static BackgroundProgram program(
            {"/bin/sh", "-c", "echo $$ > '" + pidFile.string() + "'; echo up >&$0; exec sleep 600", "{ready}"},
            folder / "log");
        if (program.ReadyLine(30) != "up") _exit(3);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    std::ifstream in(pidFile);
    pid_t sleeper = 0;
    ASSERT_TRUE(in >> sleeper);
    // SIGTERM went to the group; a process that ended counts, reaped or not (a
    // container's first process may never reap it).
    auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ended();
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "the background program outlived the interrupt";
    fs::remove_all(folder);
}

// An interrupt between making a file and guarding it once left the file behind.
TEST(InterruptGuard, AnInterruptWhileHeldArrivesOnceTheFileIsGuarded) {
    fs::path folder = Scratch("held");
    fs::path file = folder / "partial";
    int status = SignalledChild(SIGINT, [&] {
        static InterruptsHeld held;
        Touch(file);
        raise(SIGINT);  // held: it waits
        static InterruptGuard guard;
        guard.RemoveFile(file);
        held.Release();  // it arrives here
        _exit(4);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_FALSE(fs::exists(file));
    fs::remove_all(folder);
}
