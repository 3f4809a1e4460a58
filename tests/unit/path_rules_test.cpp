// The destination folder's portable rules: normal form, plausibility, the product
// name appended to a proposed folder, the uninstall key path and registry texts.
#include <gtest/gtest.h>

#include <string>

#include "package/format.h"
#include "install/registry_rules.h"
#include "wizard/path_rules.h"

namespace {

struct PathCase {
    const char16_t* typed;
    const char16_t* normal;  // expected normal form; empty when refused
    bool plausible;
};

// Each case is what ReadInstallPath and ValidateInstallPath make of the field's text.
const PathCase PATH_CASES[] = {
    {u"C:", u"C:\\", true},
    {u"  C:\\Apps  ", u"C:\\Apps\\", true},
    {u"C:\\Apps\\", u"C:\\Apps\\", true},  // already ends with a backslash: unchanged
    {u"D:\\", u"D:\\", true},
    {u"C", u"C\\", false},        // a drive letter alone: two units
    {u"\\\\", u"\\\\", false},    // two backslashes alone: two units
    {u"Apps", u"Apps\\", false},  // relative name
    {u"Program Files\\Hello", u"Program Files\\Hello\\", false},
    {u"1:", u"1:\\", true},  // only the form counts, not the letter
    {u"\\\\server\\share", u"\\\\server\\share\\", true},
    {u"", u"", false},
    {u"    ", u"", false},
    {u" \\\\x ", u"\\\\x\\", true},
};

TEST(InstallPath, NormalFormAndPlausibility) {
    for (const PathCase& c : PATH_CASES) {
        std::u16string typed = c.typed;
        char16_t buffer[PATH_ROOM] = {};
        typed.copy(buffer, typed.size());
        uint32_t length = NormalizeInstallPath(buffer, static_cast<uint32_t>(typed.size()), PATH_ROOM);
        std::u16string normal = c.normal;
        SCOPED_TRACE(std::string(typed.begin(), typed.end()));
        EXPECT_EQ(length, normal.size());
        EXPECT_EQ(std::u16string(buffer), normal);
        EXPECT_EQ(IsPlausibleInstallPath(buffer, length), c.plausible);
    }
}

TEST(InstallPath, LengthsAtTheEndOfTheBuffer) {
    // 259 typed units are the most the field takes; without a backslash the normal form
    // would need 261 units, so the folder is refused rather than cut.
    char16_t buffer[PATH_ROOM];
    std::u16string longest = u"C:\\" + std::u16string(256, u'a');
    ASSERT_EQ(longest.size(), PATH_ROOM - 1);
    longest.copy(buffer, longest.size());
    buffer[longest.size()] = 0;
    EXPECT_EQ(NormalizeInstallPath(buffer, PATH_ROOM - 1, PATH_ROOM), 0u);
    EXPECT_FALSE(IsPlausibleInstallPath(buffer, 0));

    // 258 units plus the backslash fill the buffer exactly.
    std::u16string fits = longest.substr(0, PATH_ROOM - 2);
    fits.copy(buffer, fits.size());
    EXPECT_EQ(NormalizeInstallPath(buffer, PATH_ROOM - 2, PATH_ROOM), PATH_ROOM - 1);
    EXPECT_EQ(buffer[PATH_ROOM - 2], u'\\');
    EXPECT_EQ(buffer[PATH_ROOM - 1], 0);

    // 259 units ending in a backslash need nothing more.
    std::u16string full = longest.substr(0, PATH_ROOM - 2) + u"\\";
    full.copy(buffer, full.size());
    EXPECT_EQ(NormalizeInstallPath(buffer, PATH_ROOM - 1, PATH_ROOM), PATH_ROOM - 1);

    // Blanks around a long text are trimmed before the room is judged.
    std::u16string padded = u"  " + longest.substr(0, PATH_ROOM - 5) + u"  ";
    ASSERT_EQ(padded.size(), PATH_ROOM - 1);
    padded.copy(buffer, padded.size());
    EXPECT_EQ(NormalizeInstallPath(buffer, PATH_ROOM - 1, PATH_ROOM), PATH_ROOM - 4);
    EXPECT_EQ(std::u16string(buffer), longest.substr(0, PATH_ROOM - 5) + u"\\");
}

struct AppendCase {
    const char16_t* folder;
    const char16_t* expected;
};

TEST(InstallPath, ProductNameAppended) {
    const AppendCase cases[] = {
        {u"C:\\Program Files", u"C:\\Program Files\\Hello"},
        {u"D:\\", u"D:\\Hello"},  // a drive root gets no second backslash
        {u"", u"Hello"},          // nothing found: the name alone, no leading backslash
    };
    for (const AppendCase& c : cases) {
        char16_t buffer[PATH_ROOM] = {};
        std::u16string(c.folder).copy(buffer, PATH_ROOM);
        EXPECT_TRUE(AppendProductName(buffer, PATH_ROOM, u"Hello"));
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.expected));
    }
}

TEST(InstallPath, ProductNameThatDoesNotFitIsRefused) {
    char16_t buffer[PATH_ROOM];
    // 253 + backslash + "Hello" + terminator = 260: fits exactly.
    std::u16string folder = u"C:\\" + std::u16string(250, u'p');
    folder.copy(buffer, folder.size());
    buffer[folder.size()] = 0;
    EXPECT_TRUE(AppendProductName(buffer, PATH_ROOM, u"Hello"));
    EXPECT_EQ(std::u16string(buffer).size(), PATH_ROOM - 1);

    // One unit more and the folder is left as it was.
    folder += u"p";
    folder.copy(buffer, folder.size());
    buffer[folder.size()] = 0;
    EXPECT_FALSE(AppendProductName(buffer, PATH_ROOM, u"Hello"));
    EXPECT_EQ(std::u16string(buffer), folder);
}

TEST(UninstallKeyPath, LowBytesOfTheName) {
    char buf[UNINSTALL_KEY_ROOM];
    ASSERT_TRUE(BuildUninstallKeyPathFrom(buf, sizeof buf, u"Hello 2"));
    EXPECT_STREQ(buf, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Hello 2");

    // U+00E9 keeps its byte; U+0141 (L with stroke) gives 0x41; U+20AC (euro) 0xAC.
    ASSERT_TRUE(BuildUninstallKeyPathFrom(buf, sizeof buf, u"Caf\u00e9 \u0141\u20ac"));
    EXPECT_EQ(std::string(buf).substr(52), std::string("Caf\xe9 \x41\xac"));
}

TEST(UninstallKeyPath, ZeroLowByteDoesNotEndThePath) {
    // U+4E00 narrows to a zero byte, which would leave the path naming "Foo" (another
    // product's key) or, as the first unit, the list of every product.
    char buf[UNINSTALL_KEY_ROOM];
    ASSERT_TRUE(BuildUninstallKeyPathFrom(buf, sizeof buf, u"Foo\u4e00Bar"));
    EXPECT_EQ(std::string(buf).substr(52), "Foo_Bar");
    ASSERT_TRUE(BuildUninstallKeyPathFrom(buf, sizeof buf, u"\u0100"));
    EXPECT_EQ(std::string(buf).substr(52), "_");
}

TEST(UninstallKeyPath, LongestNameFitsAndLongerIsRefused) {
    char buf[UNINSTALL_KEY_ROOM + 1];
    buf[UNINSTALL_KEY_ROOM] = 'X';  // guard byte behind the room
    std::u16string name(PRODUCT_NAME_MAX, u'n');
    ASSERT_TRUE(BuildUninstallKeyPathFrom(buf, UNINSTALL_KEY_ROOM, name.c_str()));
    EXPECT_EQ(std::string(buf).size(), UNINSTALL_KEY_ROOM - 1u);
    EXPECT_EQ(buf[UNINSTALL_KEY_ROOM], 'X');

    name += u"n";
    EXPECT_FALSE(BuildUninstallKeyPathFrom(buf, UNINSTALL_KEY_ROOM, name.c_str()));
    EXPECT_STREQ(buf, "");  // an empty path, never a cut name
    EXPECT_EQ(buf[UNINSTALL_KEY_ROOM], 'X');
}

struct RegistryCase {
    const char* what;
    uint32_t type;
    std::u16string data;  // raw data as stored, terminator included when stored
    uint32_t capacity;
    bool accepted;
    std::u16string text;  // the text then, empty when refused
};

TEST(RegistryText, OnlyTerminatedStringsThatFit) {
    const RegistryCase cases[] = {
        {"REG_SZ", 1, std::u16string(u"1.0\0", 4), 32, true, u"1.0"},
        {"REG_EXPAND_SZ", 2, std::u16string(u"%X%\0", 4), 32, true, u"%X%"},
        {"stored without terminator", 1, u"1.0", 32, true, u"1.0"},
        {"empty data", 1, u"", 32, true, u""},
        {"REG_DWORD", 4, std::u16string(u"\x0001\0", 2), 32, false, u""},
        {"REG_BINARY", 3, u"ab", 32, false, u""},
        {"REG_MULTI_SZ", 7, std::u16string(u"a\0\0", 3), 32, false, u""},
        {"31 units and terminator fill 64 bytes", 1, std::u16string(31, u'9') + std::u16string(1, 0), 32, true,
         std::u16string(31, u'9')},
        {"32 units without terminator: no room left", 1, std::u16string(32, u'9'), 32, false, u""},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string buffer(c.capacity, u'?');
        c.data.copy(buffer.data(), c.data.size());
        bool accepted = AcceptRegistryText(c.type, buffer.data(), static_cast<uint32_t>(c.data.size() * 2), c.capacity);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(std::u16string(buffer.c_str()), c.text);
    }
}

}  // namespace
