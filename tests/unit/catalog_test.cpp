// The catalog walk: layout, settings, masks, the total, the registry view, and every
// limit of the format that a damaged block can break.
#include <algorithm>
#include <memory>
#include <string>

#include "host/host.h"
#include "test_package.h"

namespace {

uint32_t FlagsInBlock(const uint8_t* block, uint32_t index) {
    return GetU32(block, EntryField(index, offsetof(FileEntry, flags)));
}

// Two entries (the second one for ARM64 only, so not applicable on the x64 test host),
// a license, two languages and a few non-zero data bytes at the end.
TestPackage TwoEntryPackage() {
    TestPackage p;
    p.licenseIndex = 0;
    p.names = std::string("license.txt\0bin\\arm.dll\0", 24);
    p.data = "LICENSEARMCODE";
    p.entries = {{0, 7, 0, 0}, {ARCH_ARM64, 7, 12, 7}};
    TestLanguage german;
    german.langId = 0x0407;
    german.name = u"Deutsch";
    for (uint32_t slot = 0; slot < UI_STRING_COUNT; ++slot) german.strings[slot] = u"de";
    p.languages.push_back(german);
    return p;
}

}  // namespace

using Catalog = CatalogFixture;

TEST_F(Catalog, EmptyCatalogHasLanguagesAtTwelveAndTotalOne) {
    TestPackage p;
    p.languages[0].langId = 0x0C07;
    p.languages[0].strings[S_NEXT] = u"Weiter";
    std::vector<uint8_t> bytes = BuildBlock(p);
    ASSERT_TRUE(Parse(bytes));

    EXPECT_EQ(g_state.block, block());
    EXPECT_EQ(g_state.blockSize, bytes.size());
    ASSERT_EQ(g_state.languageCount, 1u);
    EXPECT_EQ(g_state.languages[0].langId, 0x0C07);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(g_state.languages[0].name), block() + BLOCK_HEADER_SIZE + 2);
    EXPECT_EQ(Text(g_state.languages[0].name), u"English");
    EXPECT_EQ(Text(g_state.languages[0].strings[S_NEXT]), u"Weiter");
    EXPECT_EQ(g_state.totalSize, 1u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(g_state.namesBase), block() + bytes.size());
}

TEST_F(Catalog, PiecesFollowOneAnotherAfterThirteenEntries) {
    TestPackage p;
    p.names = std::string("a\0", 2);
    p.entries.resize(13);
    TestLayout layout;
    ASSERT_TRUE(Parse(BuildBlock(p, &layout)));
    EXPECT_EQ(layout.languages, 376u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(g_state.languages[0].name), block() + 378);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(g_state.settings[SETTING_PRODUCT_NAME]), block() + layout.settings);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(g_state.namesBase), block() + layout.names);
}

TEST_F(Catalog, SettingsAreNullWhenEmptyAndUiStringsNeverAre) {
    TestPackage p;
    p.settings[SETTING_LAUNCH_COMMAND] = u"\"%1\\hello.exe\" --start";
    p.settings[SETTING_UNSUPPORTED_OS_TARGET] = u"https://example.org/legacy";
    p.languages[0].strings[S_BACK] = u"< Back";
    ASSERT_TRUE(Parse(BuildBlock(p)));

    EXPECT_EQ(Text(GetSetting(SETTING_PRODUCT_NAME)), u"Hello");
    EXPECT_EQ(Text(GetSetting(SETTING_PRODUCT_VERSION)), u"1.0");
    EXPECT_EQ(Text(GetSetting(SETTING_PUBLISHER)), u"Marrowby Labs");
    EXPECT_EQ(Text(GetSetting(SETTING_LAUNCH_COMMAND)), u"\"%1\\hello.exe\" --start");
    EXPECT_EQ(Text(GetSetting(SETTING_UNSUPPORTED_OS_TARGET)), u"https://example.org/legacy");
    for (Setting s : {SETTING_MUTEX_NAME, SETTING_WINDOW_CLASS, SETTING_WINDOW_TITLE, SETTING_DEFAULT_DIR,
                      SETTING_CONFIG_ARGS, SETTING_UNINSTALL_ARGS}) {
        EXPECT_EQ(GetSetting(s), nullptr) << s;
    }
    for (uint32_t slot = 0; slot < UI_STRING_COUNT; ++slot) {
        const char16_t* text = g_state.languages[0].strings[slot];
        ASSERT_NE(text, nullptr) << slot;
        EXPECT_TRUE(InBlock(text)) << slot;
        if (slot != S_BACK) EXPECT_EQ(text[0], 0) << slot;
    }
    EXPECT_EQ(Text(g_state.languages[0].strings[S_BACK]), u"< Back");
}

TEST_F(Catalog, MainExeDefaultsToProductNameOnTheHeap) {
    TestPackage p;
    p.settings[SETTING_PRODUCT_NAME] = u"Hello World";
    ASSERT_TRUE(Parse(BuildBlock(p)));
    EXPECT_EQ(Text(GetSetting(SETTING_MAIN_EXE)), u"Hello World.exe");
    EXPECT_FALSE(InBlock(GetSetting(SETTING_MAIN_EXE)));

    p.settings[SETTING_MAIN_EXE] = u"bin\\hello.exe";
    ASSERT_TRUE(Parse(BuildBlock(p)));
    EXPECT_EQ(Text(GetSetting(SETTING_MAIN_EXE)), u"bin\\hello.exe");
    EXPECT_TRUE(InBlock(GetSetting(SETTING_MAIN_EXE)));
}

// The block stays as decoded: a silent run walks it while the decoder, whose dictionary it
// is, may still copy those bytes into later ones.
TEST_F(Catalog, EmptyMasksMeanEverythingAndTheBlockIsLeftAsDecoded) {
    struct Case {
        uint32_t stored, normalised;
    };
    const Case cases[] = {
        {0, 0xFFFFF},
        {ARCH_X64, 0xFFFF0 | ARCH_X64},
        {OS_WIN7 << FE_OS_SHIFT, (OS_WIN7 << FE_OS_SHIFT) | 0xF},
        {FE_DIRECTORY_ONLY | FE_REPLACE_IN_USE, FE_DIRECTORY_ONLY | FE_REPLACE_IN_USE | 0xFFFFF},
        {0xFF300000, 0xFF3FFFFF},  // ignored bits survive untouched
        {0x8 | (OS_XP << FE_OS_SHIFT), 0x8 | (OS_XP << FE_OS_SHIFT)},
    };
    TestPackage p;
    p.names = std::string("f\0", 2);
    for (const Case& c : cases) p.entries.push_back({c.stored, 0, 0, 0});
    std::vector<uint8_t> bytes = BuildBlock(p);
    ASSERT_TRUE(Parse(bytes));
    for (uint32_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(FlagsInBlock(block(), i), cases[i].stored);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), block()));
    for (uint32_t arch : {uint32_t{ARCH_X86}, uint32_t{ARCH_X64}, uint32_t{ARCH_ARM64}}) {
        for (uint32_t os : {uint32_t{OS_XP}, uint32_t{OS_WIN7}, uint32_t{OS_LATER}}) {
            g_state.host.arch = arch;
            g_state.host.osClass = os;
            for (uint32_t i = 0; i < std::size(cases); ++i)
                EXPECT_EQ(IsEntryApplicable(PackageEntry(i)), EntryAppliesTo(cases[i].normalised, arch, os))
                    << std::hex << cases[i].stored << " arch " << arch << " os " << os;
        }
    }
}

TEST_F(Catalog, MasksMatchingNoHostNeverApply) {
    TestPackage p;
    p.names = std::string("f\0", 2);
    p.data = "0123456789";
    p.entries = {{0, 1, 0, 0}, {0x8, 2, 0, 0}, {0xFF800, 4, 0, 0}, {0xFF800 | 0x8, 8, 0, 0}};
    std::vector<uint8_t> bytes = BuildBlock(p);
    for (uint32_t arch : {uint32_t{ARCH_X86}, uint32_t{ARCH_X64}, uint32_t{ARCH_ARM64}, 0u}) {
        for (uint32_t os : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0x40u, 0u}) {  // every OS_ bit, and none
            g_state.host.arch = arch;
            g_state.host.osClass = os;
            ASSERT_TRUE(Parse(bytes));
            bool hostKnown = arch && os;
            EXPECT_EQ(IsEntryApplicable(PackageEntry(0)), hostKnown) << arch << " " << os;
            EXPECT_FALSE(IsEntryApplicable(PackageEntry(1))) << arch << " " << os;
            EXPECT_FALSE(IsEntryApplicable(PackageEntry(2))) << arch << " " << os;
            EXPECT_FALSE(IsEntryApplicable(PackageEntry(3))) << arch << " " << os;
            EXPECT_EQ(g_state.totalSize, 1u) << arch << " " << os;  // entry 0 has size 1; otherwise 0 -> 1
        }
    }
}

TEST_F(Catalog, OneEntryPerArchitectureCountsOnlyTheHostsOne) {
    TestPackage p;
    p.names = std::string("bin\\core.dll\0", 13);
    p.data = std::string(700, 'x');
    p.entries = {{ARCH_X86, 100, 0, 0},
                 {ARCH_X64, 200, 0, 100},
                 {ARCH_ARM64, 400, 0, 300},
                 {FE_DIRECTORY_ONLY | ARCH_X64, 50, 0, 0}};
    std::vector<uint8_t> bytes = BuildBlock(p);

    struct Case {
        uint32_t arch;
        bool applies[4];
        uint64_t total;
    };
    const Case cases[] = {
        {ARCH_X86, {true, false, false, false}, 100},
        {ARCH_X64, {false, true, false, true}, 250},  // a directory-only entry still counts
        {ARCH_ARM64, {false, false, true, false}, 400},
    };
    for (const Case& c : cases) {
        g_state.host.arch = c.arch;
        ASSERT_TRUE(Parse(bytes));
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(IsEntryApplicable(PackageEntry(i)), c.applies[i]) << c.arch << i;
        EXPECT_EQ(g_state.totalSize, c.total) << c.arch;
    }
}

TEST_F(Catalog, EntryOsMaskMatchesTheHostClass) {
    TestPackage p;
    p.names = std::string("f\0", 2);
    p.data = "0123456789";
    p.entries = {{(OS_XP | OS_WIN10) << FE_OS_SHIFT, 3, 0, 0}, {OS_WIN7 << FE_OS_SHIFT, 5, 0, 0}};
    std::vector<uint8_t> bytes = BuildBlock(p);
    g_state.host.osClass = OS_XP;
    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(g_state.totalSize, 3u);
    g_state.host.osClass = OS_WIN7;
    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(g_state.totalSize, 5u);
    g_state.host.osClass = OS_VISTA;
    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(g_state.totalSize, 1u);
}

TEST_F(Catalog, TotalOfSharedContentsGoesPastFourGiB) {
    // Entries may share one content, so a block of under 1 MB can describe more than
    // 4 GiB of files; a 32-bit sum would wrap.
    const uint32_t contentSize = 350000, entryCount = 12300;
    TestPackage p;
    p.names = std::string("big.bin\0", 8);
    p.data = std::string(contentSize, 'z');
    p.entries.assign(entryCount, TestEntry{0, contentSize, 0, 0});
    p.entries.push_back({ARCH_ARM64, contentSize, 0, 0});  // not on this host
    ASSERT_TRUE(Parse(BuildBlock(p)));
    const uint64_t expected = uint64_t{contentSize} * entryCount;
    ASSERT_GT(expected, 0xFFFFFFFFull);
    EXPECT_EQ(g_state.totalSize, expected);
}

TEST_F(Catalog, RegistryViewFollowsHostAndHeaderFlag) {
    struct Case {
        uint32_t arch;
        uint8_t flags;
        uint32_t view;
    };
    const Case cases[] = {
        {ARCH_X86, 0, 0},
        {ARCH_X86, 1, 0},
        {ARCH_X86, 2, 0},
        {ARCH_X86, 3, 0},
        {ARCH_X64, 0, VIEW_32KEY},
        {ARCH_X64, 1, VIEW_64KEY},
        {ARCH_X64, 2, VIEW_32KEY},
        {ARCH_X64, 3, VIEW_64KEY},
        {ARCH_ARM64, 0, VIEW_32KEY},
        {ARCH_ARM64, 1, VIEW_64KEY},
        {ARCH_ARM64, 2, VIEW_32KEY},
        {ARCH_ARM64, 3, VIEW_64KEY},
        {ARCH_ARM64, 0xFE, VIEW_32KEY},
        {0, 1, 0},
    };
    for (const Case& c : cases) {
        TestPackage p;
        p.flags = c.flags;
        g_state.host.arch = c.arch;
        ASSERT_TRUE(Parse(BuildBlock(p)));
        EXPECT_EQ(g_state.host.registryView, c.view) << c.arch << " flags " << int(c.flags);
    }
}

TEST_F(Catalog, LimitsAtTheirEdgeAreAccepted) {
    TestPackage p = TwoEntryPackage();
    p.settings[SETTING_PRODUCT_NAME] = std::u16string(PRODUCT_NAME_MAX, u'N');
    p.settings[SETTING_PRODUCT_VERSION] = std::u16string(PRODUCT_TITLE_ROOM - 2 - PRODUCT_NAME_MAX, u'9');
    p.licenseIndex = 1;
    TestLayout layout;
    std::vector<uint8_t> bytes = BuildBlock(p, &layout);
    // The last entry's contents end exactly at the block's end; the first entry's name
    // is "l", the last one that ends at the names area's last zero byte. (The empty
    // name at that byte is within bounds too, but no name at all.)
    ASSERT_EQ(p.data.size(), 14u);
    PutU32(bytes, EntryField(0, offsetof(FileEntry, nameOffset)), 22);
    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(std::string(g_state.namesBase + 22), "l");
    PutU32(bytes, EntryField(0, offsetof(FileEntry, nameOffset)), 23);
    EXPECT_FALSE(Parse(bytes));
    EXPECT_EQ(TextLength(GetSetting(SETTING_PRODUCT_NAME)) + 1 + TextLength(GetSetting(SETTING_PRODUCT_VERSION)),
              PRODUCT_TITLE_ROOM - 1);
}

TEST_F(Catalog, BrokenLimitsAreDetected) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* fault;
        void (*editPackage)(TestPackage&);
        void (*editBytes)(Bytes&, const TestLayout&);
    };
    const Case cases[] = {
        // Reading the header of a block too small to hold one.
        {"short header", nullptr, [](Bytes& b, const TestLayout&) { b.resize(BLOCK_HEADER_SIZE - 1); }},
        {"empty block", nullptr, [](Bytes& b, const TestLayout&) { b.clear(); }},
        // 12 + 28 * fileCount computed in 32 bits wraps to 36: the walk would start
        // inside the entry table, find a sound layout there, and read entries far beyond
        // the block's end (a long zero tail lets every entry inside the block pass).
        {"entry table wraps",
         [](TestPackage& p) {
             p.entries.clear(), p.names.clear(), p.data.clear();
             p.licenseIndex = LICENSE_NONE;
             p.languages.resize(1);
             p.languages[0].langId = 0x0009;
         },
         [](Bytes& b, const TestLayout&) {
             b.insert(b.begin() + BLOCK_HEADER_SIZE, 24, 0);
             b.resize(b.size() + (17u << 20));
             PutU32(b, 0, 153391690u);
         }},
        // An entry table longer than the block would read entries from outside it.
        {"entry table too long", nullptr,
         [](Bytes& b, const TestLayout&) {
             PutU32(b, 0, static_cast<uint32_t>((b.size() - BLOCK_HEADER_SIZE) / FILE_ENTRY_SIZE + 1));
         }},
        // Without language 0 every UI string lookup would read an empty table; the rest
        // of this block is sound.
        {"no language", [](TestPackage& p) { p.languages.clear(); }, nullptr},
        // More sections than present: the walk runs through settings and names to the end.
        {"too many languages", nullptr,
         [](Bytes& b, const TestLayout&) { b[offsetof(BlockHeader, languageCount)] = 200; }},
        // A block that ends inside the first LANGID.
        {"cut in LANGID", nullptr, [](Bytes& b, const TestLayout& at) { b.resize(at.languages + 1); }},
        // A language name whose terminator lies beyond the block's end.
        {"cut in language name", nullptr, [](Bytes& b, const TestLayout& at) { b.resize(at.languages + 6); }},
        // The last UI string of the last language without its terminator.
        {"cut in UI string", nullptr, [](Bytes& b, const TestLayout& at) { b.resize(at.settings - 1); }},
        // A setting whose text runs up to the block's end.
        {"cut in setting", nullptr, [](Bytes& b, const TestLayout& at) { b.resize(at.settings + 5); }},
        // Half a terminator is no terminator: the last setting's end is cut by one byte.
        {"half terminator",
         [](TestPackage& p) {
             p.names.clear(), p.data.clear(), p.entries.clear();
             p.licenseIndex = LICENSE_NONE;
         },
         [](Bytes& b, const TestLayout&) { b.pop_back(); }},
        // A name offset past the names area points outside the block.
        {"name offset outside", nullptr,
         [](Bytes& b, const TestLayout& at) {
             PutU32(b, EntryField(0, offsetof(FileEntry, nameOffset)), static_cast<uint32_t>(b.size() - at.names));
         }},
        // A name with no zero byte up to the block's end; entry 1 does not even apply here.
        {"name unterminated", nullptr,
         [](Bytes& b, const TestLayout& at) {
             PutU32(b, EntryField(1, offsetof(FileEntry, nameOffset)), at.data - at.names);
         }},
        // Contents that reach past the block's end.
        {"data past end", nullptr,
         [](Bytes& b, const TestLayout& at) {
             PutU32(b, EntryField(0, offsetof(FileEntry, size)), static_cast<uint32_t>(b.size() - at.data + 1));
         }},
        // dataOffset + size wraps in 32 bits to a small value and would pass a naive test.
        {"data wraps", nullptr,
         [](Bytes& b, const TestLayout&) {
             PutU32(b, EntryField(1, offsetof(FileEntry, dataOffset)), 0xFFFFFF00u);
             PutU32(b, EntryField(1, offsetof(FileEntry, size)), 0x108u);
         }},
        // A license index naming no entry would show bytes from outside the table.
        {"license index", [](TestPackage& p) { p.licenseIndex = 2; }, nullptr},
        {"license index 0xFFFE", [](TestPackage& p) { p.licenseIndex = 0xFFFE; }, nullptr},
        // The required settings are read without a test for absence.
        {"no product name", [](TestPackage& p) { p.settings[SETTING_PRODUCT_NAME].clear(); }, nullptr},
        {"no version", [](TestPackage& p) { p.settings[SETTING_PRODUCT_VERSION].clear(); }, nullptr},
        {"no publisher", [](TestPackage& p) { p.settings[SETTING_PUBLISHER].clear(); }, nullptr},
        // A product name too long for the uninstall key path.
        {"long product name",
         [](TestPackage& p) { p.settings[SETTING_PRODUCT_NAME] = std::u16string(PRODUCT_NAME_MAX + 1, u'N'); },
         nullptr},
        // A product title too long for its 128-unit buffer.
        {"long product title",
         [](TestPackage& p) {
             p.settings[SETTING_PRODUCT_NAME] = std::u16string(PRODUCT_NAME_MAX, u'N');
             p.settings[SETTING_PRODUCT_VERSION] = std::u16string(PRODUCT_TITLE_ROOM - 1 - PRODUCT_NAME_MAX, u'9');
         },
         nullptr},
    };
    {
        TestPackage intact = TwoEntryPackage();
        ASSERT_TRUE(Parse(BuildBlock(intact))) << "the base package must be sound";
    }
    for (const Case& c : cases) {
        TestPackage p = TwoEntryPackage();
        if (c.editPackage) c.editPackage(p);
        TestLayout layout;
        Bytes bytes = BuildBlock(p, &layout);
        if (c.editBytes) c.editBytes(bytes, layout);
        EXPECT_FALSE(Parse(bytes)) << c.fault;
    }
}

// A silent run walks the catalog of a block still decoding, on its first bytes alone.
// Such a walk reads nothing behind them (each copy has exactly that size, for the
// sanitizer), passes from the catalog's end on (the last name's end, or with a code page
// the license's end too) and never before, and leaves what the whole block's walk leaves.
TEST_F(Catalog, AWalkOfTheFirstBytesPassesFromTheCatalogsEndOnAsTheWholeWalk) {
    struct Case {
        const char* what;
        uint16_t codePage;
        bool licenseLast;  // the license's text behind the other file's
    };
    const Case cases[] = {
        {"no code page", 0, true}, {"UTF-8, license last", 65001, true}, {"UTF-8, license first", 65001, false}};
    for (const Case& c : cases) {
        TestPackage p = TwoEntryPackage();
        p.entries[1].flags = 0;  // both applicable: the total counts both
        if (c.licenseLast) std::swap(p.entries[0].dataAt, p.entries[1].dataAt);
        TestLayout at;
        std::vector<uint8_t> bytes = BuildBlock(p, &at);
        PutU16(bytes, offsetof(BlockHeader, codePage), c.codePage);
        auto size = static_cast<uint32_t>(bytes.size());
        uint32_t catalogEnd = at.names + static_cast<uint32_t>(p.names.size());
        if (c.codePage) catalogEnd = std::max(catalogEnd, at.data + p.entries[0].dataAt + p.entries[0].size);

        ASSERT_TRUE(Parse(bytes)) << c.what;
        const ptrdiff_t namesAt = reinterpret_cast<const uint8_t*>(g_state.namesBase) - block();
        const uint64_t total = g_state.totalSize;
        Release();
        for (uint32_t walked = 0; walked <= size; ++walked) {
            std::unique_ptr<uint8_t[]> first(new uint8_t[walked ? walked : 1]);
            std::copy(bytes.begin(), bytes.begin() + walked, first.get());
            HostProfile host = g_state.host;
            g_state = InstallState{};
            g_state.host = host;
            bool passed = ParseCatalog(first.get(), size, walked) == CATALOG_OK;
            if (passed) {
                EXPECT_EQ(g_state.blockSize, walked);
                EXPECT_EQ(reinterpret_cast<const uint8_t*>(g_state.namesBase) - first.get(), namesAt);
                EXPECT_EQ(g_state.totalSize, total);
                EXPECT_EQ(Text(g_state.languages[1].strings[S_NEXT]), u"de");
                EXPECT_EQ(Text(GetSetting(SETTING_MAIN_EXE)), u"Hello.exe");
            }
            // The walk's tables and the default main program's name (made by a walk that
            // got that far, passed or not), which the installer keeps for good.
            HeapFreeBlock(const_cast<char16_t*>(GetSetting(SETTING_MAIN_EXE)));
            HeapFreeBlock(g_state.languages);
            g_state = InstallState{};
            g_state.host = host;
            ASSERT_EQ(passed, walked >= catalogEnd) << c.what << ", " << walked << " of " << size << " bytes";
        }
    }
}
