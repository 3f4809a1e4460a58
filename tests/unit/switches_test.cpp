// The installer's command-line switches: what each line sets, what is refused, and the
// exit code of a refusal.
#include <gtest/gtest.h>

#include <string>

#include "runtime/exit_codes.h"
#include "startup/switches.h"

namespace {

std::string Narrow(const char16_t* text) {
    std::string out;
    if (text)
        for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

struct SwitchCase {
    const char16_t* line;
    bool accepted;
    uint32_t flags;
    const char* destination;  // null: none
    const char* log;
};

const SwitchCase SWITCH_CASES[] = {
    {u"setup.exe", true, 0, nullptr, nullptr},
    {u"\"C:\\My Downloads\\setup.exe\"", true, 0, nullptr, nullptr},
    {u"\"C:\\My Downloads\\setup.exe\" /S", true, SWITCH_SILENT, nullptr, nullptr},
    {u"\"C:\\a /S\\setup.exe\"", true, 0, nullptr, nullptr},  // a switch-like folder in the program's name
    {u"setup.exe /s", true, SWITCH_SILENT, nullptr, nullptr},
    {u"setup.exe -S", true, SWITCH_SILENT, nullptr, nullptr},
    {u"setup.exe\t/P  ", true, SWITCH_PASSIVE, nullptr, nullptr},
    {u"setup.exe /Passive", true, SWITCH_PASSIVE, nullptr, nullptr},
    {u"setup.exe -nodesktop /S", true, SWITCH_SILENT | SWITCH_NO_DESKTOP, nullptr, nullptr},
    {u"setup.exe /S /D=\"C:\\Program Files\\App\"", true, SWITCH_SILENT, "C:\\Program Files\\App\\", nullptr},
    {u"setup.exe /S /D=C:\\Program Files\\App  ", true, SWITCH_SILENT, "C:\\Program Files\\App\\", nullptr},
    {u"setup.exe /D=C:\\App /S", true, 0, "C:\\App /S\\", nullptr},  // unquoted: the rest of the line
    {u"setup.exe /d=\\\\server\\share", true, 0, "\\\\server\\share\\", nullptr},
    {u"setup.exe /LOG=\"C:\\log files\\a.log\" /S", true, SWITCH_SILENT, nullptr, "C:\\log files\\a.log"},
    {u"setup.exe /log=a.log /P", true, SWITCH_PASSIVE, nullptr, "a.log"},
    // Refused, with what was read kept for the log.
    {u"setup.exe /X /LOG=a.log", false, 0, nullptr, "a.log"},
    {u"setup.exe /SILENT", false, 0, nullptr, nullptr},
    {u"setup.exe /S2", false, 0, nullptr, nullptr},
    {u"setup.exe S", false, 0, nullptr, nullptr},
    {u"setup.exe /", false, 0, nullptr, nullptr},
    {u"setup.exe /S /P", false, SWITCH_SILENT | SWITCH_PASSIVE, nullptr, nullptr},
    {u"setup.exe /D=", false, 0, nullptr, nullptr},
    {u"setup.exe /D=\"\"", false, 0, nullptr, nullptr},
    {u"setup.exe /D=\"C:\\App", false, 0, nullptr, nullptr},           // not closed
    {u"setup.exe /D=\"C:\\App\"x", false, 0, nullptr, nullptr},        // something glued to the quote
    {u"setup.exe /S /D=App", false, SWITCH_SILENT, "App\\", nullptr},  // relative
    {u"setup.exe /S /D=C", false, SWITCH_SILENT, "C\\", nullptr},
    {u"setup.exe /LOG=", false, 0, nullptr, nullptr},
};

TEST(Switches, EachLineSetsItsFlagsAndValues) {
    for (const SwitchCase& c : SWITCH_CASES) {
        std::u16string line = c.line;
        Switches out = {};
        bool accepted = ParseSwitches(line.data(), &out);
        std::string name = Narrow(c.line);
        EXPECT_EQ(accepted, c.accepted) << name;
        EXPECT_EQ(out.flags, c.flags) << name;
        if (c.destination) EXPECT_EQ(Narrow(out.destination), c.destination) << name;
        if (c.accepted && !c.destination) EXPECT_EQ(out.destination[0], 0) << name;
        if (c.log) EXPECT_EQ(Narrow(out.log), c.log) << name;
        if (!c.log) EXPECT_EQ(out.log, nullptr) << name;
    }
}

// A destination the page would refuse for its length is refused here too: one
// character more than the path buffer holds with its backslash and terminator.
TEST(Switches, DestinationTooLongForThePathBufferIsRefused) {
    for (size_t length : {PATH_ROOM - 2u, PATH_ROOM - 1u}) {
        std::u16string folder = u"C:\\" + std::u16string(length - 3, u'a');
        std::u16string line = u"setup.exe /S /D=\"" + folder + u"\"";
        Switches out = {};
        EXPECT_EQ(ParseSwitches(line.data(), &out), length == PATH_ROOM - 2u) << length;
        std::u16string slashed = u"setup.exe /S /D=" + folder + u"\\";
        Switches again = {};
        EXPECT_EQ(ParseSwitches(slashed.data(), &again), length == PATH_ROOM - 2u) << length;
    }
}

// The administrator gate and the other refusals: a clicked run keeps its one code, an
// unattended one says which cause it was.
TEST(Switches, RefusalExitCodes) {
    const uint32_t CAUSES[] = {EXIT_NO_ADMIN, EXIT_BAD_DATA, EXIT_OS_NOT_SUPPORTED, EXIT_BAD_SWITCH};
    for (uint32_t cause : CAUSES) {
        EXPECT_EQ(RefusalExitCode(0, cause), EXIT_REFUSED) << cause;
        EXPECT_EQ(RefusalExitCode(SWITCH_NO_DESKTOP, cause), EXIT_REFUSED) << cause;
        EXPECT_EQ(RefusalExitCode(SWITCH_SILENT, cause), cause) << cause;
        EXPECT_EQ(RefusalExitCode(SWITCH_PASSIVE | SWITCH_NO_DESKTOP, cause), cause) << cause;
    }
    EXPECT_EQ(EXIT_NO_ADMIN, 5u);  // ERROR_ACCESS_DENIED, which deployment tools know
}

}  // namespace
