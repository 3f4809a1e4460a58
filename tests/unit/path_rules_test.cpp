// The destination folder's portable rules: normal form, plausibility, the product
// name appended to a proposed folder.
#include <gtest/gtest.h>

#include <string>

#include "package/format.h"
#include "ui/path_rules.h"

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

}  // namespace
