// The entry name rule: a name the installer accepts names a file inside the folder, as
// Windows would open it.
#include <gtest/gtest.h>

#include <string>

#include "package/entry_name.h"

namespace {

NameFault Check(const std::u16string& name, bool directory = false) {
    return CheckEntryName(name.data(), static_cast<uint32_t>(name.size()), directory);
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

TEST(CheckEntryName, JudgesEveryWayOutOfTheFolder) {
    struct Case {
        std::u16string name;
        bool directory;
        NameFault fault;
    } cases[] = {
        // Plain relative paths.
        {u"app.exe", false, NAME_OK},
        {u"bin\\lib\\x.dll", false, NAME_OK},
        {u"a b\\.hidden", false, NAME_OK},
        {u"con\\x", false, NAME_DEVICE},
        {u"console.txt", false, NAME_OK},
        {u"COM10", false, NAME_OK},
        {u"LPT", false, NAME_OK},
        {u"nul_", false, NAME_OK},
        {u"x.con", false, NAME_OK},
        {u"\u00e9t\u00e9\\\u65e5\u672c.txt", false, NAME_OK},
        // A directory entry's final backslash stays allowed, and only there.
        {u"empty\\", true, NAME_OK},
        {u"a\\b\\", true, NAME_OK},
        {u"empty\\", false, NAME_EMPTY_COMPONENT},
        {u"a\\\\", true, NAME_EMPTY_COMPONENT},
        {u"\\", true, NAME_EMPTY_COMPONENT},
        // Climbing out, rooted or empty.
        {u"", false, NAME_EMPTY_COMPONENT},
        {u"..\\..\\Windows\\System32\\x.dll", false, NAME_DOT_COMPONENT},
        {u"a\\..\\..\\b", false, NAME_DOT_COMPONENT},
        {u".\\a", false, NAME_DOT_COMPONENT},
        {u"a\\.", false, NAME_DOT_COMPONENT},
        {u"\\Windows\\x.dll", false, NAME_EMPTY_COMPONENT},
        {u"\\\\server\\share\\x", false, NAME_EMPTY_COMPONENT},
        {u"\\\\?\\C:\\x", false, NAME_EMPTY_COMPONENT},
        {u"a\\\\b", false, NAME_EMPTY_COMPONENT},
        // Windows also splits on forward slashes.
        {u"a/../../b", false, NAME_FORBIDDEN_CHARACTER},
        {u"/etc", false, NAME_FORBIDDEN_CHARACTER},
        // Drives and alternate data streams.
        {u"C:\\x", false, NAME_FORBIDDEN_CHARACTER},
        {u"C:x", false, NAME_FORBIDDEN_CHARACTER},
        {u"x:ads", false, NAME_FORBIDDEN_CHARACTER},
        {u"x::$DATA", false, NAME_FORBIDDEN_CHARACTER},
        // Characters Windows refuses, control characters.
        {u"a<b", false, NAME_FORBIDDEN_CHARACTER},
        {u"a>b", false, NAME_FORBIDDEN_CHARACTER},
        {u"a\"b", false, NAME_FORBIDDEN_CHARACTER},
        {u"a|b", false, NAME_FORBIDDEN_CHARACTER},
        {u"a?b", false, NAME_FORBIDDEN_CHARACTER},
        {u"a*b", false, NAME_FORBIDDEN_CHARACTER},
        {u"a\tb", false, NAME_FORBIDDEN_CHARACTER},
        {std::u16string(u"a\0b", 3), false, NAME_FORBIDDEN_CHARACTER},
        {u"a\x1f", false, NAME_FORBIDDEN_CHARACTER},
        // Trailing dots and spaces, which Windows strips.
        {u"a.", false, NAME_TRAILING_DOT_OR_SPACE},
        {u"a ", false, NAME_TRAILING_DOT_OR_SPACE},
        {u"dir.\\x", false, NAME_TRAILING_DOT_OR_SPACE},
        {u"...", false, NAME_TRAILING_DOT_OR_SPACE},
        // Devices, in any case, with an extension, after trailing spaces of the base.
        {u"CON", false, NAME_DEVICE},
        {u"con", false, NAME_DEVICE},
        {u"Nul.txt", false, NAME_DEVICE},
        {u"aux.tar.gz", false, NAME_DEVICE},
        {u"PRN", false, NAME_DEVICE},
        {u"CONIN$", false, NAME_DEVICE},
        {u"conout$.log", false, NAME_DEVICE},
        {u"COM0", false, NAME_DEVICE},
        {u"com9.txt", false, NAME_DEVICE},
        {u"LPT1", false, NAME_DEVICE},
        {u"lpt\u00b9", false, NAME_DEVICE},
        {u"COM\u00b2.x", false, NAME_DEVICE},
        {u"COM\u00b3", false, NAME_DEVICE},
        {u"CON .txt", false, NAME_DEVICE},
        {u"sub\\NUL", false, NAME_DEVICE},
        {u"NUL\\", true, NAME_DEVICE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.name, c.directory), c.fault) << Narrow(c.name) << (c.directory ? " (directory)" : "");
    }
}

}  // namespace
