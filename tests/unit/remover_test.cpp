// The builtin remover's portable rules and its data: the switches and the gate with
// their exit codes, the shortcuts it may delete, the folder comparison, and the data file
// the builder writes, read back by the catalog walk the remover runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "block/package.h"
#include "build/remover.h"
#include "inspect/inspect.h"
#include "package/remover_data.h"
#include "runtime/exit_codes.h"
#include "test_package.h"
#include "uninstall/remover_rules.h"

namespace {

TEST(RemoverSwitches, OnlyTheSilentSwitchIsKnown) {
    struct Case {
        const char16_t* commandLine;
        RemoverMode mode;
    } cases[] = {
        {u"\"C:\\Program Files\\Hello\\uninstall.exe\"", REMOVER_INTERACTIVE},
        {u"\"C:\\Program Files\\Hello\\uninstall.exe\"  ", REMOVER_INTERACTIVE},
        {u"\"C:\\Program Files\\Hello\\uninstall.exe\" /S", REMOVER_SILENT},
        {u"\"C:\\Program Files\\Hello\\uninstall.exe\" /s", REMOVER_SILENT},
        {u"C:\\Hello\\uninstall.exe -S", REMOVER_SILENT},
        {u"uninstall.exe /S /S", REMOVER_SILENT},
        // A switch that a quoted program name with a space would hide must still count.
        {u"\"C:\\Program Files\\Hello\\uninstall.exe\" /X", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /Silent", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /S extra", REMOVER_BAD_SWITCH},
        {u"uninstall.exe S", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /", REMOVER_BAD_SWITCH},
        // The copy's switch comes alone, with exactly three non-zero handle values.
        {u"\"C:\\Windows\\Temp\\M-1\\uninstall.exe\" /finish:8:12:16", REMOVER_FINISH},
        {u"uninstall.exe /FINISH:4294967292:1:2 ", REMOVER_FINISH},
        {u"uninstall.exe /finish:8:12", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /finish:8:12:16:20", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /finish:8:0:16", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /finish:8:x:16", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /finish:8:12:16 /S", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /S /finish:8:12:16", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /finish:", REMOVER_BAD_SWITCH},
        // The installer's stale run: the switch alone, in any case.
        {u"\"C:\\Program Files\\Hello\\uninstall.exe\" /stale", REMOVER_STALE},
        {u"uninstall.exe /STALE ", REMOVER_STALE},
        {u"uninstall.exe /stale /S", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /S /stale", REMOVER_BAD_SWITCH},
        {u"uninstall.exe /staler", REMOVER_BAD_SWITCH},
        {u"uninstall.exe -stale", REMOVER_BAD_SWITCH},
    };
    for (const Case& c : cases) {
        uintptr_t handles[FINISH_HANDLES] = {};
        EXPECT_EQ(ParseRemoverSwitches(c.commandLine, handles), c.mode) << std::u16string(c.commandLine).size();
    }
}

// What the remover writes for its copy is what the copy reads back, and a program name
// too long for the buffer gives no command at all.
TEST(RemoverSwitches, TheCopysCommandReadsBackItsHandles) {
    const uintptr_t handles[FINISH_HANDLES] = {1234, 8, 4294967292u};
    char16_t command[80];
    ASSERT_TRUE(FormatFinishCommand(command, 80, u"C:\\Windows\\Temp\\M-7\\uninstall.exe", handles));
    EXPECT_EQ(std::u16string(command), u"\"C:\\Windows\\Temp\\M-7\\uninstall.exe\" /finish:1234:8:4294967292");
    uintptr_t read[FINISH_HANDLES] = {};
    ASSERT_EQ(ParseRemoverSwitches(command, read), REMOVER_FINISH);
    for (uint32_t i = 0; i < FINISH_HANDLES; ++i) EXPECT_EQ(read[i], handles[i]) << i;
    EXPECT_FALSE(FormatFinishCommand(command, 50, u"C:\\Windows\\Temp\\M-7\\uninstall.exe", handles));
}

// Wine always runs as an administrator: the refusal without the rights is judged here.
TEST(RemoverGate, EachRefusalHasItsCodeInItsOrder) {
    struct Case {
        RemoverMode mode;
        bool accepted, admin;
        uint32_t code;
    } cases[] = {
        {REMOVER_INTERACTIVE, true, true, EXIT_DONE},
        {REMOVER_SILENT, true, true, EXIT_DONE},
        {REMOVER_INTERACTIVE, true, false, 5},
        {REMOVER_SILENT, true, false, 5},
        {REMOVER_INTERACTIVE, false, true, 1620},
        {REMOVER_INTERACTIVE, false, false, 1620},  // damage is named before the rights
        {REMOVER_BAD_SWITCH, false, false, 1639},
        {REMOVER_BAD_SWITCH, true, true, 1639},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoverGate(c.mode, c.accepted, c.admin), c.code) << c.mode << c.accepted << c.admin;
}

TEST(RemoverShortcuts, OnlyTheProductsLinkNameIsDeleted) {
    struct Case {
        const char16_t* path;
        bool product;
    } cases[] = {
        {u"C:\\Users\\Public\\Desktop\\Hello.lnk", true},
        {u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Hello.LNK", true},
        {u"C:\\Users\\Public\\Desktop\\hello.lnk", false},  // the name as the installer wrote it
        {u"C:\\Users\\Public\\Desktop\\XHello.lnk", false},
        {u"C:\\Windows\\System32\\kernel32.dll", false},
        {u"C:\\Users\\Public\\Desktop\\Hello.lnk.exe", false},
        {u"Hello.lnk", false},  // no folder: never a path the installer recorded
        {u"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsProductShortcut(c.path, u"Hello"), c.product);
}

TEST(RemoverFolders, SameFolderIgnoresCaseAndOneTrailingBackslash) {
    EXPECT_TRUE(SameFolder(u"C:\\Program Files\\Hello\\", u"c:\\program files\\hello"));
    EXPECT_TRUE(SameFolder(u"\\\\?\\C:\\Hello", u"\\\\?\\C:\\Hello\\"));
    EXPECT_FALSE(SameFolder(u"C:\\Hello", u"C:\\Hello2"));
    EXPECT_FALSE(SameFolder(u"C:\\Hello\\Sub", u"C:\\Hello\\"));
    EXPECT_FALSE(SameFolder(u"C:\\Hello\\\\", u"C:\\Hello"));
}

TEST(RemoverCount, DecimalDigits) {
    char16_t out[11];
    for (auto [count, text] :
         {std::pair<uint32_t, std::u16string>{0, u"0"}, {7, u"7"}, {1020, u"1020"}, {4294967295u, u"4294967295"}}) {
        EXPECT_EQ(FormatCount(out, count), text.size());
        EXPECT_EQ(std::u16string(out), text);
    }
}

// The installer ignores bit 20; it must stay clear of every bit that means something.
TEST(RemoverFlag, IsAnIgnoredEntryBit) {
    EXPECT_EQ(FE_UNINSTALLER & (FE_ARCH_MASK | FE_OS_MASK | FE_DIRECTORY_ONLY | FE_REPLACE_IN_USE), 0u);
    EXPECT_EQ(FE_UNINSTALLER, 1u << 20);
    uint32_t plain = NormalisedEntryFlags(ARCH_X86);
    uint32_t marked = NormalisedEntryFlags(ARCH_X86 | FE_UNINSTALLER);
    EXPECT_EQ(marked, plain | FE_UNINSTALLER);
    for (uint32_t arch : {ARCH_X86, ARCH_X64})
        EXPECT_EQ(EntryAppliesTo(marked, arch, OS_WIN10), EntryAppliesTo(plain, arch, OS_WIN10));
}

marrowby::PackageSpec Package() {
    marrowby::PackageSpec package;
    package.settings[SETTING_PRODUCT_NAME] = u"Hello";
    package.settings[SETTING_PRODUCT_VERSION] = u"1.0";
    package.settings[SETTING_PUBLISHER] = u"Example Ltd";
    package.licenseIndex = 0;
    marrowby::LanguageTexts english;
    english.langId = 0x0409;
    english.name = u"English";
    english.strings[S_NEED_ADMIN] = u"admin please";
    english.strings[S_LICENSE_TITLE] = u"License";
    english.strings[S_CANCEL] = u"Stop";
    english.strings[S_FINISH] = u"Done";
    package.languages.push_back(english);
    package.entries.push_back({"license.txt", 0, 1, marrowby::Bytes{'L'}});
    package.entries.push_back({"Hello.exe", ARCH_X86, 2, marrowby::Bytes(100, 'M')});
    package.entries.push_back({"bin64\\arm.dll", ARCH_ARM64, 3, marrowby::Bytes(10, 'A')});
    package.entries.push_back({"uninstall.exe", FE_UNINSTALLER, 4, marrowby::Bytes{}});
    package.entries.push_back({"uninstall.dat", 0, 4, marrowby::Bytes{}});
    return package;
}

using RemoverData = CatalogFixture;

TEST_F(RemoverData, ListsEveryNameWithoutContentsAndTheRemoversTexts) {
    marrowby::PackageSpec package = Package();
    marrowby::FillRemover(package, marrowby::Bytes(64, 'R'), u"/cleanup");
    EXPECT_EQ(std::get<marrowby::Bytes>(package.entries[3].content), marrowby::Bytes(64, 'R'));
    const auto& data = std::get<marrowby::Bytes>(package.entries[4].content);
    ASSERT_TRUE(AcceptRemoverData(data.data(), static_cast<uint32_t>(data.size())));
    std::vector<uint8_t> block(data.begin() + REMOVER_DATA_HEADER_SIZE, data.end());
    ASSERT_TRUE(Parse(block));
    ASSERT_EQ(PackageHeader()->fileCount, 5u);
    EXPECT_EQ(PackageHeader()->licenseIndex, LICENSE_NONE);  // nothing of the license is shown
    const char* names[] = {"license.txt", "Hello.exe", "bin64\\arm.dll", "uninstall.exe", "uninstall.dat"};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(g_state.namesBase + PackageEntry(i)->nameOffset, names[i]);
        EXPECT_EQ(PackageEntry(i)->size, 0u);
    }
    // Every architecture's names are there, the flags as the package has them.
    EXPECT_EQ(PackageEntry(2)->flags & FE_ARCH_MASK, ARCH_ARM64);
    EXPECT_TRUE(PackageEntry(3)->flags & FE_UNINSTALLER);
    const LanguageRecord& english = g_state.languages[0];
    EXPECT_EQ(std::u16string(english.strings[R_CONFIRM]), u"Remove %s from this computer?");
    EXPECT_EQ(std::u16string(english.strings[R_NEED_ADMIN]), u"admin please");
    EXPECT_EQ(std::u16string(english.strings[R_REMOVE]), u"Remove");
    EXPECT_EQ(std::u16string(english.strings[R_CANCEL]), u"Stop");  // the wizard's own buttons
    EXPECT_EQ(std::u16string(english.strings[R_CLOSE]), u"Done");
    EXPECT_EQ(std::u16string(english.strings[S_DEST_TITLE]), u"");  // the wizard's other texts stay out
    // main_args rides in the uninstall arguments, which the package itself leaves empty.
    EXPECT_EQ(std::u16string(GetSetting(SETTING_UNINSTALL_ARGS)), u"/cleanup");
}

TEST_F(RemoverData, TheHeaderRefusesEveryChange) {
    marrowby::PackageSpec package = Package();
    marrowby::FillRemover(package, marrowby::Bytes(4, 'R'), u"");
    const auto& data = std::get<marrowby::Bytes>(package.entries[4].content);
    std::vector<uint8_t> good(data.begin(), data.end());
    auto size = [](const std::vector<uint8_t>& d) { return static_cast<uint32_t>(d.size()); };
    ASSERT_TRUE(AcceptRemoverData(good.data(), size(good)));
    for (size_t at : {size_t{0}, size_t{4}, size_t{8}, size_t{12}, good.size() / 2, good.size() - 1}) {
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x01;
        EXPECT_FALSE(AcceptRemoverData(bad.data(), size(bad))) << "byte " << at;
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(AcceptRemoverData(longer.data(), size(longer)));
    EXPECT_FALSE(AcceptRemoverData(good.data(), REMOVER_DATA_HEADER_SIZE - 1));
}

// What inspect shows and verify checks of the data: a sound package has no problem, and
// each way the data can go wrong names its fault.
TEST(RemoverReport, VerifyNamesWhatTheRemoverWouldRefuseOrGetWrong) {
    auto build = [](const std::function<void(marrowby::PackageSpec&)>& spoil) {
        marrowby::PackageSpec package = Package();
        marrowby::FillRemover(package, marrowby::Bytes(4, 'R'), u"/cleanup");
        spoil(package);
        marrowby::Bytes block = marrowby::WriteBlock(package, 1u << 30);
        marrowby::ParsedBlock parsed = marrowby::ReadBlock(block);
        return std::make_pair(parsed, block);
    };
    auto data = [](marrowby::PackageSpec& p) -> marrowby::Bytes& {
        return std::get<marrowby::Bytes>(p.entries[4].content);
    };
    struct Case {
        const char* what;
        std::function<void(marrowby::PackageSpec&)> spoil;
        const char* problem;  // null: none
    } cases[] = {
        {"sound", [](marrowby::PackageSpec&) {}, nullptr},
        {"no data file", [](marrowby::PackageSpec& p) { p.entries.pop_back(); }, "has no data file uninstall.dat"},
        {"a changed byte", [&](marrowby::PackageSpec& p) { data(p).back() ^= 1; }, "byte sum is damaged"},
        {"another package's names", [](marrowby::PackageSpec& p) { p.entries[1].name = "Other.exe"; },
         "names that are not the package's"},
        {"another product", [](marrowby::PackageSpec& p) { p.settings[SETTING_PRODUCT_NAME] = u"Other"; },
         "names the product \"Hello\""},
    };
    for (const Case& c : cases) {
        auto [parsed, block] = build(c.spoil);
        std::optional<marrowby::RemoverReport> report = marrowby::ReadRemoverReport(parsed, block);
        ASSERT_TRUE(report) << c.what;
        EXPECT_EQ(report->program, 3u) << c.what;
        if (!c.problem) {
            EXPECT_TRUE(report->problems.empty()) << c.what << ": " << report->problems.front();
            ASSERT_TRUE(report->block) << c.what;
            EXPECT_EQ(report->block->settings[SETTING_UNINSTALL_ARGS], u"/cleanup");
            continue;
        }
        ASSERT_EQ(report->problems.size(), 1u) << c.what;
        EXPECT_NE(report->problems[0].find(c.problem), std::string::npos) << c.what << ": " << report->problems[0];
    }
    // A package without the remover has no report at all.
    marrowby::PackageSpec plain = Package();
    plain.entries.resize(3);
    marrowby::Bytes block = marrowby::WriteBlock(plain, 1u << 30);
    EXPECT_FALSE(marrowby::ReadRemoverReport(marrowby::ReadBlock(block), block));
}

}  // namespace
