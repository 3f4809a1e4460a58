// The builder's installers read by the stub's own portable reader: trailer search,
// LZMA decoding, byte sum, catalog walk and slot formatting. Whatever the builder
// accepts, the stub must load and show without cutting a text.
#include <gtest/gtest.h>

#include "build/build.h"
#include "builder_fixture.h"
#include "manifest/manifest.h"
#include "host/host.h"
#include "package/package.h"
#include "package/strings.h"
#include "block/rules.h"
#include "test_package.h"

namespace builder_test {
namespace {

// Builds installers from small manifests and reads them back with the stub's own code, so that
// builder and stub must agree on the format. A test writes its source files into the scratch
// folder, Build turns a manifest into installer bytes, and Load finds the package, decodes it,
// checks its sum and parses the catalog. Parsing fills g_state, which the settings, entry and
// formatting calls then read, so Load must succeed before they are used. Two further tests compare
// the length of each formatted text with the length the builder computes for it.
class StubReadsBuilderOutput : public CatalogFixture {
  protected:
    // Loads the installer as LoadPackage does, after E (the file size: unsigned).
    bool Load(const Bytes& file) {
        auto end = static_cast<uint32_t>(file.size());
        PackageLocation at;
        // The trailer is looked for in the last TAIL_SIZE bytes, so the file must be at least that
        // long; the offset it yields counts from the file's start.
        if (LocatePackage(file.data() + end - TAIL_SIZE, end, &at) != LOCATE_OK) return false;
        Bytes block(at.unpackedSize);
        uint32_t count = DecodeLzmaRaw(file.data() + at.regionOffset, at.packedSize, block.data(), at.unpackedSize);
        // The length is compared first, so the sum is taken only over a completely decoded block.
        if (count != at.unpackedSize || ByteSum(block.data(), count) != at.checksum) return false;
        // The decoded vector ends with this call while the tests go on reading g_state, so they
        // rely on the fixture keeping the block alive.
        return Parse(block);
    }

    // The files a manifest names must be in the scratch folder before this call, since their paths
    // are resolved from where m.toml lies.
    Bytes Build(const std::string& manifest, const marrowby::ManifestOptions& options = {}) {
        dir_.Write("m.toml", manifest);
        return marrowby::BuildInstaller(marrowby::LoadManifest(dir_.path() / "m.toml", options), FakeStub(), "stub");
    }

    // GoogleTest makes a new fixture object for each test, so no test sees another's files.
    ScratchDir dir_;
};

TEST_F(StubReadsBuilderOutput, SettingsLanguagesEntriesAndTotal) {
    dir_.Write("payload/Tool.exe", "APP!");
    dir_.Write("payload/lib/shared.dll", "SHARED");
    dir_.Write("payload/lib/copy.dll", "SHARED");
    dir_.Write("LICENSE.txt", "terms");
    dir_.Write("x86.dll", "x86 build");
    dir_.Write("x64.dll", "x64 build!");
    fs::create_directories(dir_.path() / "payload/empty");
    Bytes file = Build(R"(
[product]
name = "Tool"
version = "2.0"
publisher = "P"
uninstall_args = "/u"
[package]
registry_64bit = true
os_mask = 0x60
[license]
file = "LICENSE.txt"
[files]
source = "payload"
[[file]]
name = 'plat.dll'
source = "x86.dll"
arch = ["x86"]
[[file]]
name = 'plat.dll'
source = "x64.dll"
arch = ["x64"]
os = ["xp"]
[[file]]
name = 'plat.dll'
source = "x64.dll"
arch = ["x64", "arm64"]
os = ["10"]
[[language]]
langid = 0x0409
[[language]]
langid = 0x0407
name = "Deutsch"
[language.strings]
cancel = "Abbrechen"
)");
    ASSERT_TRUE(Load(file));  // host: x64, Windows 10

    EXPECT_EQ(PackageHeader()->osMask, 0x60);
    // The license file takes entry 0, ahead of the payload and the [[file]] entries.
    EXPECT_EQ(PackageHeader()->licenseIndex, 0);
    EXPECT_EQ(g_state.host.registryView, VIEW_64KEY);
    EXPECT_EQ(Text(GetSetting(SETTING_PRODUCT_NAME)), u"Tool");
    EXPECT_EQ(Text(GetSetting(SETTING_MAIN_EXE)), u"Tool.exe");  // the stub's default
    EXPECT_EQ(GetSetting(SETTING_LAUNCH_COMMAND), nullptr);
    EXPECT_EQ(Text(GetSetting(SETTING_UNINSTALL_ARGS)), u"/u");
    ASSERT_EQ(g_state.languageCount, 2u);
    EXPECT_EQ(g_state.languages[1].langId, 0x0407);
    EXPECT_EQ(Text(g_state.languages[1].strings[S_CANCEL]), u"Abbrechen");
    // The manifest translates only "cancel" for German; a slot left out carries the English text.
    EXPECT_EQ(Text(g_state.languages[1].strings[S_NEXT]), u"Next >");

    struct Expected {
        const char* name;
        bool applicable;
        const char* contents;
    };
    // Rows stand in the order of the entry table. Of the three plat.dll entries only the last
    // applies: the first is for x86, the second for x64 but on XP, while the host is x64 with
    // Windows 10. The license is stored but never applicable, so it is not installed as a file.
    const Expected expected[] = {
        {"LICENSE.txt", false, "terms"},   {"Tool.exe", true, "APP!"},          {"empty\\", true, ""},
        {"lib\\copy.dll", true, "SHARED"}, {"lib\\shared.dll", true, "SHARED"}, {"plat.dll", false, "x86 build"},
        {"plat.dll", false, "x64 build!"}, {"plat.dll", true, "x64 build!"},
    };
    // Must stop the test on a mismatch, because the loop below indexes the table by the expected
    // count.
    ASSERT_EQ(PackageHeader()->fileCount, std::size(expected));
    uint64_t total = 0;
    for (uint32_t i = 0; i < std::size(expected); ++i) {
        const FileEntry* e = PackageEntry(i);
        EXPECT_STREQ(g_state.namesBase + e->nameOffset, expected[i].name) << i;
        EXPECT_EQ(IsEntryApplicable(e), expected[i].applicable) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_state.block) + e->dataOffset, e->size),
                  expected[i].contents)
            << i;
        if (expected[i].applicable) total += e->size;
    }
    // Tool.exe gives 4, the two SHARED files 6 each and the applicable plat.dll 10, together 26.
    // Equal contents count once per file, and the empty folder adds nothing.
    EXPECT_EQ(total, 4u + 6 + 6 + 10);
    EXPECT_EQ(g_state.totalSize, total);
    EXPECT_NE(PackageEntry(2)->flags & FE_DIRECTORY_ONLY, 0u);
}

// Texts right at the limits the builder allows: the stub loads the package and formats
// each text into its room without cutting it.
TEST_F(StubReadsBuilderOutput, TextsAtTheLimitsFitTheStubsBuffers) {
    std::string name(75, 'N');
    std::string version(31, 'V');  // 75 + 1 + 31 = 107, the longest product title
    auto pad = [](size_t count) { return std::string(count, 'x'); };
    dir_.Write("a.txt", "a");
    // Each padding is the slot's limit less what its %s becomes: launch has 127 - 75 = 52 units of
    // padding, and the 75-unit name brings it to 127. The window title takes the 107-unit product
    // title instead, and folder_exists a 259-unit path.
    Bytes file = Build("[product]\nname = \"" + name + "\"\nversion = \"" + version + "\"\npublisher = \"P\"\n" +
                       "launch_command = 'C:\\x.exe'\n[[file]]\nname = 'a.txt'\nsource = 'a.txt'\n" +
                       "[[language]]\nlangid = 0x0409\n[language.strings]\n" + "window_title = \"" + pad(259 - 107) +
                       "%s\"\n" +                                              //
                       "license_subtitle = \"" + pad(255 - 75) + "%s\"\n" +    //
                       "finish_subtitle = \"100%% " + pad(255 - 5) + "\"\n" +  // no %s, "%%" shows as one unit
                       "launch = \"" + pad(127 - 75) + "%s\"\n" +              //
                       "app_running = \"" + pad(511 - 75) + "%s\"\n" +         //
                       "folder_exists = \"" + pad(511 - 259) + "%s\"\n");
    ASSERT_TRUE(Load(file));

    char16_t title[PRODUCT_TITLE_ROOM];
    FormatProductTitle(title);
    EXPECT_EQ(std::u16string(title).size(), 107u);
    char16_t windowTitle[WINDOW_TITLE_ROOM];
    FormatWindowTitle(windowTitle);
    EXPECT_EQ(std::u16string(windowTitle).size(), 259u);

    std::u16string path(259, u'p');
    const struct {
        UiSlot slot;
        const char16_t* arg;
    } shown[] = {{S_LICENSE_SUBTITLE, GetSetting(SETTING_PRODUCT_NAME)},
                 {S_FINISH_SUBTITLE, GetSetting(SETTING_PRODUCT_NAME)},
                 {S_LAUNCH, GetSetting(SETTING_PRODUCT_NAME)},
                 {S_APP_RUNNING, GetSetting(SETTING_PRODUCT_NAME)},
                 {S_FOLDER_EXISTS, path.c_str()}};
    for (auto [slot, arg] : shown) {
        std::u16string out(UI_SLOT_RULES[slot].room, u'\0');
        uint32_t length = FormatSlotText(out.data(), UI_SLOT_RULES[slot].room, GetUiString(slot), arg);
        // One unit of the room is left for the terminator: launch shows 127 units in a room of
        // 128.
        EXPECT_EQ(length, UI_SLOT_RULES[slot].room - 1u) << "slot " << slot;
        // The builder's own count has to give the same length, or it would accept a text that the
        // stub cuts.
        EXPECT_EQ(length, marrowby::ShownLength(GetUiString(slot), std::u16string(arg).size())) << "slot " << slot;
    }
}

// Every built-in language, with the longest name and title the builder allows: the stub
// shows each formatted text whole.
TEST_F(StubReadsBuilderOutput, EveryBuiltInTextFitsWithTheLongestNames) {
    marrowby::LanguageCatalog catalog =
        marrowby::LanguageCatalog::Load(MARROWBY_SOURCE_DIR "/tools/marrowby/languages");
    std::string tags;
    // Joins the tags into the inside of a TOML array, each in quotes with a comma between them.
    for (const marrowby::BuiltInLanguage& l : catalog.languages())
        tags += (tags.empty() ? "\"" : ", \"") + l.tag + "\"";
    dir_.Write("bin/n.exe", "MZ");
    marrowby::ManifestOptions options;
    // Only a pointer is stored, so the catalog has to outlive the build.
    options.languages = &catalog;
    // The single quotes make TOML literal strings, in which the backslash before n.exe stays a
    // backslash and does not start a line break.
    Bytes file = Build("[product]\nname = \"" + std::string(75, 'N') + "\"\nversion = \"" + std::string(31, 'V') +
                           "\"\npublisher = \"P\"\nmain_exe = 'bin\\n.exe'\n[package]\nlanguages = [" + tags +
                           "]\n[[file]]\nname = 'bin\\n.exe'\nsource = 'bin/n.exe'\n",
                       options);
    ASSERT_TRUE(Load(file));
    EXPECT_EQ(Text(GetSetting(SETTING_MAIN_EXE)), u"bin\\n.exe");
    // Simplified and Traditional Chinese both: Traditional also under Hong Kong's and
    // Macao's LANGIDs.
    ASSERT_EQ(g_state.languageCount, catalog.languages().size() + 2);
    std::u16string path(259, u'p');
    char16_t title[PRODUCT_TITLE_ROOM];
    FormatProductTitle(title);
    for (uint32_t l = 0; l < g_state.languageCount; ++l) {
        // The calls below take no language, so it has to be selected here first.
        g_state.languageIndex = l;
        char16_t windowTitle[WINDOW_TITLE_ROOM];
        FormatWindowTitle(windowTitle);
        EXPECT_EQ(std::u16string(windowTitle).size(), marrowby::ShownLength(GetUiString(S_WINDOW_TITLE), 107)) << l;
        for (uint32_t slot = 0; slot < UI_STRING_COUNT; ++slot) {
            // The window title is left out because its argument is the product title, not the
            // name; it was checked just above.
            if (!UI_SLOT_RULES[slot].formatted || slot == S_WINDOW_TITLE) continue;
            const char16_t* arg = slot == S_FOLDER_EXISTS ? path.c_str() : GetSetting(SETTING_PRODUCT_NAME);
            std::u16string out(UI_SLOT_RULES[slot].room, u'\0');
            uint32_t length = FormatSlotText(out.data(), UI_SLOT_RULES[slot].room, GetUiString(slot), arg);
            // Built-in texts may be shorter than their room, so the length is compared with the
            // builder's count and not with the room.
            EXPECT_EQ(length, marrowby::ShownLength(GetUiString(slot), std::u16string(arg).size()))
                << "language " << l << " slot " << slot;
        }
    }
}

}  // namespace
}  // namespace builder_test
