// Running other programs (the signer, Wine): what they print and how they end comes back,
// a missing one is named with the hint, a program past its time is ended; on Windows the
// arguments reach the program as they were, through the quoting of a UTF-16 command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "os/platform.h"
#include "os/process.h"

namespace builder_test {
namespace {

using marrowby::ProgramRun;
using marrowby::RunOptions;
using marrowby::RunProgram;

// A shell command line: sh on Linux, cmd on Windows.
std::vector<std::string> Shell(const std::string& posix, const std::string& windows) {
#ifdef _WIN32
    (void)posix;
    return {"cmd", "/c", windows};
#else
    (void)windows;
    return {"sh", "-c", posix};
#endif
}

TEST(RunProgram, CollectsTheOutputAndTheExitStatus) {
    ProgramRun run = RunProgram(Shell("echo out; echo err >&2; exit 3", "echo out& echo err 1>&2& exit 3"));
    EXPECT_EQ(run.status, 3);
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.output.find("out"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("err"), std::string::npos) << run.output;
    EXPECT_EQ(RunProgram(Shell("exit 0", "exit 0")).status, 0);
}

TEST(RunProgram, NamesAProgramThatIsNotInstalled) {
    RunOptions options;
    options.installHint = "(Debian: apt-get install nothing)";
    try {
        RunProgram({"marrowby-no-such-program", "x"}, options);
        ADD_FAILURE() << "started";
    } catch (const marrowby::Error& e) {
        EXPECT_EQ(std::string(e.what()), "marrowby-no-such-program is not installed (Debian: apt-get install nothing)");
    }
    EXPECT_FALSE(marrowby::FindProgram("marrowby-no-such-program"));
    EXPECT_TRUE(marrowby::FindProgram(Shell("", "")[0]));
}

TEST(RunProgram, EndsAProgramPastItsTime) {
    RunOptions options;
    options.timeoutSeconds = 0.5;
    ProgramRun run = RunProgram(Shell("sleep 30", "ping -n 30 127.0.0.1 >NUL"), options);
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.status, -1);
}

#ifdef _WIN32
// Run as its own child with this first argument, the test program prints the rest of its
// command line as it reads it, one argument to a line, and stops.
const bool g_echoing = [] {
    std::vector<std::string> args = marrowby::Utf8Arguments(0, nullptr);
    if (args.size() < 2 || args[1] != "--echo-arguments") return false;
    for (size_t i = 2; i < args.size(); ++i) std::printf("[%s]\n", args[i].c_str());
    std::fflush(stdout);
    std::exit(0);
}();

TEST(RunProgram, ArgumentsArriveAsTheyWere) {
    const std::vector<std::string> args = {"plain",
                                           "two words",
                                           "",
                                           "a \"quoted\" word",
                                           "trailing\\",
                                           "back\\\\slashes\\\" and quote",
                                           "C:\\Program Files\\x\\",
                                           "\xE6\x97\xA5\xE6\x9C\xAC \xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB \xCE\xA9"};
    std::vector<std::string> command = {marrowby::Utf8(marrowby::ProgramFolder() / "unit_tests.exe"),
                                        "--echo-arguments"};
    command.insert(command.end(), args.begin(), args.end());
    ProgramRun run = RunProgram(command);
    ASSERT_EQ(run.status, 0) << run.output;
    std::string expected;
    for (const std::string& arg : args) expected += "[" + arg + "]\n";
    std::string output = run.output;
    for (size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
    EXPECT_EQ(output, expected);
}
#endif

}  // namespace
}  // namespace builder_test
