// Two versions' name lists as an update compares them: what the installed version listed
// and the new package does not, with the names compared as Windows compares them, and the
// folders a stale name leaves, deepest first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/name_list.h"
#include "test_package.h"

namespace {

// A name list from names, each with its terminator, and the empty name at the end.
std::u16string List(const std::vector<std::u16string>& names) {
    std::u16string list;
    for (const std::u16string& name : names) list += name + u'\0';
    return list + u'\0';
}

std::vector<std::u16string> Names(const char16_t* list) {
    std::vector<std::u16string> names;
    for (; *list; list = NextName(list)) names.emplace_back(list);
    return names;
}

}  // namespace

TEST(NameList, SameNameFoldsCaseAsWindowsDoesAndIgnoresAFoldersBackslash) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool same;
    } cases[] = {
        {u"readme.txt", u"README.TXT", true},
        {u"Sub\\Data.bin", u"sub\\data.BIN", true},
        {u"\u00dcber.txt", u"\u00fcber.txt", true},                        // Ü and ü: one file on Windows
        {u"\u0424\u0430\u0439\u043b", u"\u0444\u0410\u0419\u041b", true},  // Cyrillic
        {u"logs\\", u"logs", true},                                        // a folder entry and the folder
        {u"logs\\", u"LOGS\\", true},
        {u"a.txt", u"a.txt.bak", false},
        {u"a.txt.bak", u"a.txt", false},
        {u"sub\\a", u"sub", false},  // a file below is no name of the folder
        {u"sub", u"sub\\a", false},
        {u"logs\\\\", u"logs", false},        // one backslash only
        {u"\u00e4.txt", u"a.txt", false},     // no accent folding
        {u"stra\u00dfe", u"STRASSE", false},  // no expansion either
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameEntryName(c.a, c.b), c.same) << std::string(c.a, c.a + std::u16string(c.a).size());
        EXPECT_EQ(SameEntryName(c.b, c.a), c.same) << "reversed";
    }
}

TEST(NameList, StaleNamesAreTheInstalledOnesTheNewListLacks) {
    struct Case {
        const char* what;
        std::vector<std::u16string> installed, current, stale;
    } cases[] = {
        {"a file dropped, a folder's files dropped, one added",
         {u"app.exe", u"b.txt", u"sub\\c.txt", u"uninstall.exe", u"uninstall.dat"},
         {u"app.exe", u"d.txt", u"uninstall.exe", u"uninstall.dat"},
         {u"b.txt", u"sub\\c.txt"}},
        {"a downgrade: the newer version's own file goes",
         {u"app.exe", u"d.txt"},
         {u"app.exe", u"b.txt", u"sub\\c.txt"},
         {u"d.txt"}},
        {"a name whose case changed is the same file, written new: it stays",
         {u"Readme.TXT", u"\u00dcber.txt"},
         {u"README.txt", u"\u00fcber.txt"},
         {}},
        {"a folder entry the new version drops, and one it keeps as a folder of files",
         {u"logs\\", u"cache\\"},
         {u"CACHE\\"},
         {u"logs\\"}},
        {"nothing installed", {}, {u"app.exe"}, {}},
        {"everything dropped, in the installed order", {u"z", u"a\\b", u"m"}, {}, {u"z", u"a\\b", u"m"}},
    };
    for (const Case& c : cases) {
        std::u16string installed = List(c.installed), current = List(c.current);
        KeepStaleNames(installed.data(), current.data());
        EXPECT_EQ(Names(installed.data()), c.stale) << c.what;
        for (const std::u16string& name : c.current) EXPECT_TRUE(ListsName(current.data(), name.c_str())) << c.what;
    }
    EXPECT_FALSE(ListsName(nullptr, u"a"));
}

// A stale name's folders come deepest first, a folder entry's own first of all, and the
// walk never reaches the installation folder (the empty name).
TEST(NameList, FoldersAboveANameComeDeepestFirst) {
    struct Case {
        const char16_t* name;
        std::vector<std::u16string> folders;
    } cases[] = {
        {u"a\\b\\c.txt", {u"a\\b", u"a"}},
        {u"logs\\old\\", {u"logs\\old", u"logs"}},
        {u"top.txt", {}},
    };
    for (const Case& c : cases) {
        std::u16string rel = c.name;
        std::vector<std::u16string> walked;
        while (CutToParent(rel.data())) walked.emplace_back(rel.c_str());
        EXPECT_EQ(walked, c.folders) << std::string(c.name, c.name + std::u16string(c.name).size());
    }
}

using NameListCatalog = CatalogFixture;

// The list holds every entry's name, for every OS and architecture, as the catalog decodes
// it: what the installed version's remover would remove.
TEST_F(NameListCatalog, TheListHoldsEveryEntrysNameDecoded) {
    TestPackage p;
    p.names = std::string("app.exe\0bin\\arm.dll\0logs\\\0caf\xc3\xa9.txt\0", 37);
    p.entries = {{0, 0, 0, 0}, {ARCH_ARM64, 0, 8, 0}, {FE_DIRECTORY_ONLY, 0, 20, 0}, {0, 0, 26, 0}};
    std::vector<uint8_t> bytes = BuildBlock(p);
    PutU16(bytes, offsetof(BlockHeader, codePage), 65001);
    ASSERT_TRUE(Parse(bytes));
    char16_t* list = ListEntryNames();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"app.exe", u"bin\\arm.dll", u"logs\\", u"caf\u00e9.txt"}));
    HeapFreeBlock(list);
}
