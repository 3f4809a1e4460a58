// The registry's portable rules: the uninstall key path and which values count as texts.
#include <gtest/gtest.h>

#include <string>

#include "host/registry_rules.h"
#include "package/format.h"

namespace {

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

TEST(UninstallKeyPath, BackslashLowByteDoesNotNestTheKey) {
    // U+015C and U+305C narrow to 0x5C: the key would land inside the product "Adv"'s.
    char buf[UNINSTALL_KEY_ROOM];
    ASSERT_TRUE(BuildUninstallKeyPathFrom(buf, sizeof buf, u"Adv\u015cKey\u305c"));
    EXPECT_EQ(std::string(buf).substr(52), "Adv_Key_");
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
