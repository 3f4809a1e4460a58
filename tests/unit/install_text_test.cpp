// Texts of the install run: the shortcut split and names, the command texts, the
// configuration format check and the estimated size.
#include <gtest/gtest.h>

#include <string>

#include "install/install_text.h"
#include "runtime/state.h"

namespace {

std::u16string Text(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string(u"(null)");
}

// For failure messages: the cases are ASCII.
std::string Narrow(const char16_t* s) {
    return std::string(s, s + std::u16string(s).size());
}

TEST(InstallText, SplitLaunchCommandCutsAtTheLastSpace) {
    struct Case {
        const char16_t* command;
        const char16_t* target;     // text before the split
        const char16_t* arguments;  // null: no space, nothing to split
    } cases[] = {
        {u"C:\\Apps\\tool.exe /start", u"C:\\Apps\\tool.exe", u"/start"},
        {u"C:\\Apps\\tool.exe", u"C:\\Apps\\tool.exe", nullptr},
        {u"C:\\Apps\\tool.exe ", u"C:\\Apps\\tool.exe", u""},
        // Purely textual: a program path with spaces is cut at the last one.
        {u"C:\\Program Files\\My Tool\\tool.exe", u"C:\\Program Files\\My", u"Tool\\tool.exe"},
        {u"\"C:\\A B\\t.exe\" -x -y", u"\"C:\\A B\\t.exe\" -x", u"-y"},
        {u" leading", u"", u"leading"},
        {u"", u"", nullptr},
    };
    for (const Case& c : cases) {
        std::u16string buffer(c.command);
        buffer.push_back(0);
        const char16_t* arguments = SplitLaunchCommand(buffer.data());
        EXPECT_EQ(Text(buffer.data()), Text(c.target)) << Narrow(c.command);
        EXPECT_EQ(Text(arguments), Text(c.arguments));
    }
}

TEST(InstallText, FindLastCharIncludesTheFirstUnit) {
    char16_t text[] = u"x.exe";
    EXPECT_EQ(FindLastChar(text, u'x'), text + 3);  // the 'x' of "exe", not the first
    char16_t first[] = u"\\abc";
    EXPECT_EQ(FindLastChar(first, u'\\'), first);
    EXPECT_EQ(FindLastChar(first, u'z'), nullptr);
}

class ShortcutName : public ::testing::Test {
  protected:
    void SetUp() override { g_state.settings[SETTING_PRODUCT_NAME] = u"Tool"; }
    void TearDown() override { g_state.settings[SETTING_PRODUCT_NAME] = nullptr; }
};

TEST_F(ShortcutName, AppendShortcutNameAddsOneBackslashAndTheProductName) {
    struct Case {
        const char16_t* folder;
        const char16_t* link;
    } cases[] = {
        {u"C:\\Users\\u\\Desktop", u"C:\\Users\\u\\Desktop\\Tool.lnk"},
        {u"C:\\Users\\u\\Desktop\\", u"C:\\Users\\u\\Desktop\\Tool.lnk"},
        {u"", u"\\Tool.lnk"},
    };
    for (const Case& c : cases) {
        char16_t buffer[260] = {};
        std::u16string(c.folder).copy(buffer, 259);
        ASSERT_TRUE(AppendShortcutName(buffer, 260));
        EXPECT_EQ(Text(buffer), Text(c.link));
    }
}

TEST_F(ShortcutName, AppendShortcutNameRefusesALinkPathThatDoesNotFit) {
    // "Tool.lnk" is 8 units: a 251-unit folder with its backslash leaves exactly room
    // for it and the terminator in 260 units; one unit more does not fit.
    for (uint32_t folderLength : {250u, 251u}) {
        char16_t buffer[261] = {};
        std::u16string folder(folderLength, u'a');
        folder += u'\\';
        folder.copy(buffer, folder.size());
        buffer[260] = u'#';  // guard unit behind the buffer
        bool fits = AppendShortcutName(buffer, 260);
        EXPECT_EQ(fits, folderLength == 250u) << folderLength;
        EXPECT_EQ(buffer[260], u'#');
        EXPECT_LT(std::u16string(buffer).size(), 260u);
    }
}

TEST(InstallText, BuildCommandTextQuotesThePathAndAddsArguments) {
    struct Case {
        const char16_t* args;
        const char16_t* text;
    } cases[] = {
        {nullptr, u"\"C:\\Apps\\tool.exe\""},
        {u"/uninstall", u"\"C:\\Apps\\tool.exe\" /uninstall"},
        {u"", u"\"C:\\Apps\\tool.exe\" "},  // the configuration command's head
    };
    for (const Case& c : cases) {
        char16_t buffer[268];
        uint32_t length = BuildCommandText(buffer, 268, u"C:\\Apps\\tool.exe", c.args);
        EXPECT_EQ(Text(buffer), Text(c.text));
        EXPECT_EQ(length, std::u16string(c.text).size());
    }
}

TEST(InstallText, BuildCommandTextRefusesATextThatDoesNotFit) {
    // The longest main-program path (259 units) always fits the 268-unit command with
    // its quotes; arguments may not.
    std::u16string path(259, u'p');
    char16_t buffer[269];
    buffer[268] = u'#';
    EXPECT_EQ(BuildCommandText(buffer, 268, path.c_str(), nullptr), 261u);
    // 261 + space + 6 = 268 units: no room for the terminator.
    EXPECT_EQ(BuildCommandText(buffer, 268, path.c_str(), u"123456"), 0u);
    EXPECT_EQ(buffer[268], u'#');
    EXPECT_EQ(BuildCommandText(buffer, 268, path.c_str(), u"12345"), 267u);
    std::u16string tooLong(268, u'p');
    EXPECT_EQ(BuildCommandText(buffer, 268, tooLong.c_str(), nullptr), 0u);
    EXPECT_EQ(buffer[268], u'#');
}

TEST(InstallText, ConfigFormatAcceptsOnlyConversionsThatMatchItsTwoArguments) {
    struct Case {
        const char16_t* format;
        bool safe;
    } cases[] = {
        {u"", true},
        {u"/configure", true},
        {u"/configure 100%%", true},
        {u"/hwnd=%d", true},
        {u"/hwnd=%u /from=%s", true},
        {u"/hwnd=%08lX /from=\"%ls\"", true},
        {u"%-10.4i%.31s", true},
        {u"%x%s done", true},
        // The string would be read from the handle's place.
        {u"/from=%s", false},
        {u"/from=%s /hwnd=%d", false},
        // More conversions than arguments.
        {u"%d %d", false},
        {u"%d %s %s", false},
        {u"%d %s %d", false},
        // Conversions that read something else than the two arguments.
        {u"%S", false},
        {u"%d %S", false},
        {u"%d %hs", false},
        {u"%c", false},
        {u"%p", false},
        {u"%n", false},
        {u"%*d", false},
        {u"%I64d", false},
        {u"%lld", false},
        {u"%+d", false},
        // The formatter takes its flags once each, in the order - # 0: out of order they
        // end the conversion unknown, without an argument, and the %s would read the handle.
        {u"%0-5d%s", false},
        {u"%#-x%s", false},
        {u"%--d", false},
        {u"%-#0x %s", true},
        {u"%00d", true},
        {u"trailing %", false},
        {u"%d trailing %", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsConfigFormatSafe(c.format), c.safe) << Narrow(c.format);
}

TEST(InstallText, EstimatedSizeIsTheLowThirtyTwoBitsOfTheTotalInKibibytes) {
    EXPECT_EQ(EstimatedSizeFrom(1), 0u);  // the substitute total of an empty package
    EXPECT_EQ(EstimatedSizeFrom(1023), 0u);
    EXPECT_EQ(EstimatedSizeFrom(1024), 1u);
    EXPECT_EQ(EstimatedSizeFrom(150000), 146u);
    EXPECT_EQ(EstimatedSizeFrom((1ull << 42) + 5 * 1024), 5u);  // 4 TiB wraps to 0 KiB
    EXPECT_EQ(EstimatedSizeFrom(5ull << 30), 5u << 20);
}

}  // namespace
