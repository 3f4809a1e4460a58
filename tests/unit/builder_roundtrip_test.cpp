// The builder's output read back by an independent reader: the installer must say
// exactly what the manifest said, byte for byte where the format fixes the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "build.h"
#include "builder_fixture.h"
#include "container.h"
#include "error.h"
#include "inspect.h"
#include "lzma_codec.h"
#include "manifest.h"
#include "names.h"

namespace builder_test {
namespace {

constexpr int64_t UNIX_TIME = 1700000000;
constexpr int64_t NANOSECONDS = 123456789;
constexpr uint64_t FILETIME = 116444736000000000ull + UNIX_TIME * 10000000ull + NANOSECONDS / 100;

void SetTime(const fs::path& path) {
    timespec times[2] = {{UNIX_TIME, NANOSECONDS}, {UNIX_TIME, NANOSECONDS}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const char* MANIFEST = R"(
[product]
name = "Hello"
version = "1.2.3"
publisher = "Example Ltd"
main_exe = 'bin\hello.exe'
mutex_name = "HelloMutex"
config_args = "/config %d %ls"
uninstall_args = "/uninstall"

[package]
os = ["7", "10", "later"]
registry_64bit = true

[compression]
lc = 1
lp = 2
pb = 1

[license]
file = "LICENSE.txt"

[files]
source = "payload"

[[file]]
name = 'bin\hello.exe'
replace_in_use = true

[[file]]
name = 'bin\tool.exe'
source = "x64/tool.exe"
arch = ["x64"]
mtime = 132000000000000000

[[file]]
name = 'bin\tool.exe'
source = "arm64/tool.exe"
arch_mask = 4
os_mask = 0x20

[[file]]
name = "cache"
directory_only = true

[[language]]
langid = 0x0409
name = "English"

[[language]]
langid = 0x0407
name = "Deutsch"
[language.strings]
next = "Weiter >"
launch = "%s starten"
)";

class RoundTripTest : public testing::Test {
  protected:
    void SetUp() override {
        for (auto [name, contents] :
             std::initializer_list<std::pair<const char*, const char*>>{{"LICENSE.txt", "Use it well.\r\n"},
                                                                        {"payload/bin/hello.exe", "MZ hello"},
                                                                        {"payload/data/a.dat", "same bytes"},
                                                                        {"payload/data/b.dat", "same bytes"},
                                                                        {"payload/data/caf\u00e9.txt", "unique"},
                                                                        {"x64/tool.exe", "tool for x64"},
                                                                        {"arm64/tool.exe", "tool for arm64"}})
            SetTime(dir_.Write(name, contents));
        fs::create_directories(dir_.path() / "payload/logs");
        fs::create_directories(dir_.path() / "payload/data/empty/deep");
        dir_.Write("marrowby.toml", MANIFEST);
    }

    Bytes Build() {
        marrowby::BuildPlan plan = marrowby::LoadManifest(dir_.path() / "marrowby.toml");
        return marrowby::BuildInstaller(plan, stub_, "stub.exe");
    }

    ScratchDir dir_;
    Bytes stub_ = FakeStub();
};

TEST_F(RoundTripTest, InstallerHoldsWhatTheManifestSays) {
    Bytes file = Build();
    ReadBack r = ReadInstallerBack(file);

    EXPECT_EQ(r.fileCount, 10u);
    EXPECT_EQ(r.osMask, OS_WIN7 | OS_WIN10 | OS_LATER);
    EXPECT_EQ(r.licenseIndex, 0u);
    EXPECT_EQ(r.languageCount, 2u);
    EXPECT_EQ(r.flags, BH_64BIT_REGISTRY);
    EXPECT_EQ(r.headerReserved, 0u);

    const std::array<std::u16string, SETTING_COUNT> settings = {
        u"Hello", u"1.2.3",          u"bin\\hello.exe", u"", u"HelloMutex", u"", u"", u"Example Ltd",
        u"",      u"/config %d %ls", u"/uninstall",     u""};
    EXPECT_EQ(r.settings, settings);

    ASSERT_EQ(r.languages.size(), 2u);
    EXPECT_EQ(r.languages[0].langId, 0x0409);
    EXPECT_EQ(r.languages[0].name, u"English");
    EXPECT_EQ(r.languages[0].strings[S_WINDOW_TITLE], u"%s Setup");
    EXPECT_EQ(r.languages[0].strings[S_FOLDER_EXISTS], u"The folder %s already exists. Install into it anyway?");
    EXPECT_EQ(r.languages[1].langId, 0x0407);
    EXPECT_EQ(r.languages[1].name, u"Deutsch");
    for (uint32_t s = 0; s < UI_STRING_COUNT; ++s) {
        std::u16string expected = s == S_NEXT ? u"Weiter >" : s == S_LAUNCH ? u"%s starten" : r.languages[0].strings[s];
        EXPECT_EQ(r.languages[1].strings[s], expected) << "slot " << s;  // missing slots fall back to English
        EXPECT_FALSE(r.languages[0].strings[s].empty()) << "slot " << s;
    }

    struct Expected {
        std::string name;
        uint32_t flags;
        uint64_t time;
        std::string contents;
    };
    const Expected expected[] = {
        {"LICENSE.txt", 0x8, FILETIME, "Use it well.\r\n"},
        {"bin\\hello.exe", FE_REPLACE_IN_USE, FILETIME, "MZ hello"},
        {"data\\a.dat", 0, FILETIME, "same bytes"},
        {"data\\b.dat", 0, FILETIME, "same bytes"},
        {"data\\caf\xE9.txt", 0, FILETIME, "unique"},
        {"data\\empty\\deep\\", FE_DIRECTORY_ONLY, 0, ""},
        {"logs\\", FE_DIRECTORY_ONLY, 0, ""},
        {"bin\\tool.exe", ARCH_X64, 132000000000000000ull, "tool for x64"},
        {"bin\\tool.exe", ARCH_ARM64 | OS_WIN10 << FE_OS_SHIFT, FILETIME, "tool for arm64"},
        {"cache\\", FE_DIRECTORY_ONLY, 0, ""},
    };
    ASSERT_EQ(r.entries.size(), std::size(expected));
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const Entry& e = r.entries[i];
        EXPECT_EQ(e.name, expected[i].name) << i;
        EXPECT_EQ(e.flags, expected[i].flags) << i;
        EXPECT_EQ(e.time, expected[i].time) << i;
        EXPECT_EQ(e.reserved, 0u) << i;
        EXPECT_EQ(r.Contents(e), expected[i].contents) << i;
    }
    EXPECT_EQ(r.entries[7].nameOffset, r.entries[8].nameOffset);  // one name, two architectures
}

TEST_F(RoundTripTest, IdenticalContentsAreStoredOnce) {
    ReadBack r = ReadInstallerBack(Build());
    ASSERT_EQ(r.entries.size(), 10u);
    EXPECT_EQ(r.entries[2].dataOffset, r.entries[3].dataOffset);  // a.dat and b.dat
    EXPECT_NE(r.entries[2].dataOffset, r.entries[4].dataOffset);
    EXPECT_NE(r.entries[7].dataOffset, r.entries[8].dataOffset);
    size_t stored = 0;
    for (const Entry& e : r.entries) stored += e.size;
    size_t namesEnd = r.block.size();
    for (const Entry& e : r.entries)
        if (e.size) namesEnd = std::min<size_t>(namesEnd, e.dataOffset);
    EXPECT_EQ(r.block.size() - namesEnd, stored - std::string("same bytes").size());
}

TEST_F(RoundTripTest, ContainerLayout) {
    Bytes file = Build();
    ReadBack r = ReadInstallerBack(file);
    EXPECT_TRUE(std::equal(stub_.begin(), stub_.end(), file.begin()));
    EXPECT_EQ(r.regionOffset, stub_.size());  // the region follows the stub directly
    EXPECT_EQ(file.size() % 8, 0u);
    size_t trailerEnd = r.regionOffset + r.packedSize + TRAILER_SIZE;
    EXPECT_EQ(file.size() - trailerEnd, 32u - r.magicPosition);
    EXPECT_LT(file.size() - trailerEnd, 8u);
    EXPECT_TRUE(std::all_of(file.begin() + trailerEnd, file.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.propertiesByte, 1 + 9 * (2 + 5 * 1));  // lc 1, lp 2, pb 1 from the manifest
    EXPECT_EQ(r.dictionarySize, 4096u);                // a small block
}

TEST_F(RoundTripTest, BuildsAreByteIdentical) {
    Bytes first = Build();
    Bytes second = Build();
    EXPECT_EQ(first, second);
}

TEST(BuilderCompression, DictionaryIsTheSmallestPowerOfTwoThatHoldsTheBlockUpToTheCap) {
    constexpr uint32_t MIB = 1 << 20;
    struct Case {
        uint64_t blockSize;
        uint32_t cap;
        uint32_t dictionary;
    };
    const Case cases[] = {
        {0, 256 * MIB, 4096},
        {1, 256 * MIB, 4096},
        {4096, 256 * MIB, 4096},
        {4097, 256 * MIB, 8192},
        {MIB, 256 * MIB, MIB},
        {MIB + 1, 256 * MIB, 2 * MIB},
        {205'000'000, 256 * MIB, 256 * MIB},
        {256 * MIB, 256 * MIB, 256 * MIB},
        {256 * MIB + 1, 256 * MIB, 256 * MIB},
        {3ull << 30, 256 * MIB, 256 * MIB},
        // A cap of the manifest's: smaller, larger, or no power of two.
        {64 * MIB + 1, 64 * MIB, 64 * MIB},
        {3000, MIB, 4096},
        {300'000'000, 1536 * MIB, 512 * MIB},
        {600'000'000, 1536 * MIB, 1024 * MIB},
        {1200'000'000, 1536 * MIB, 1536 * MIB},
        {150 * MIB, 100 * MIB, 100 * MIB},
        {50 * MIB, 100 * MIB, 64 * MIB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marrowby::DictionarySizeFor(c.blockSize, c.cap), c.dictionary) << c.blockSize << " " << c.cap;
}

TEST(BuilderCompression, DefaultPropertiesAndADictionaryThatFollowsTheBlock) {
    ScratchDir dir;
    std::string big;
    for (uint32_t x = 1; big.size() < 20000; x = x * 1103515245 + 12345) big.push_back(static_cast<char>(x >> 16));
    dir.Write("big.bin", big);
    dir.Write("m.toml",
              "[product]\nname = \"N\"\nversion = \"1\"\npublisher = \"P\"\n"
              "[[file]]\nname = \"big.bin\"\nsource = \"big.bin\"\n");
    Bytes file = marrowby::BuildInstaller(marrowby::LoadManifest(dir.path() / "m.toml"), FakeStub(), "stub");
    ReadBack r = ReadInstallerBack(file);
    EXPECT_EQ(r.propertiesByte, 0x5D);  // lc 3, lp 0, pb 2
    ASSERT_GT(r.block.size(), 16384u);
    ASSERT_LE(r.block.size(), 32768u);
    EXPECT_EQ(r.dictionarySize, 32768u);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.Contents(r.entries[0]), big);
    // With no [[language]] the built-in English is language 0.
    ASSERT_EQ(r.languages.size(), 1u);
    EXPECT_EQ(r.languages[0].langId, 0x0409);
    EXPECT_EQ(r.licenseIndex, LICENSE_NONE);
}

TEST(BuilderCompression, TheManifestCapsTheDictionary) {
    ScratchDir dir;
    std::string text;
    for (uint32_t i = 0; text.size() < (1 << 20) + 1000; ++i) text += "line " + std::to_string(i % 5000) + "\n";
    dir.Write("big.txt", text);
    const std::string manifest =
        "[product]\nname = \"N\"\nversion = \"1\"\npublisher = \"P\"\n"
        "[[file]]\nname = \"big.txt\"\nsource = \"big.txt\"\n";
    // A block just above 1 MiB: 2 MiB by default, 1 MiB under a cap of 1.
    const std::pair<std::string, uint32_t> cases[] = {{"", 2u << 20},
                                                      {"[compression]\ndictionary_mib = 1\n", 1u << 20}};
    for (const auto& [table, dictionary] : cases) {
        dir.Write("m.toml", manifest + table);
        ReadBack r = ReadInstallerBack(
            marrowby::BuildInstaller(marrowby::LoadManifest(dir.path() / "m.toml"), FakeStub(), "stub"));
        EXPECT_EQ(r.dictionarySize, dictionary) << table;
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(r.Contents(r.entries[0]), text);
    }
}

TEST(BuilderContainer, RefusesStubsTheInstallerCannotUse) {
    marrowby::BuildPlan plan;
    plan.package.languages.push_back({0x0409, u"English", marrowby::BuiltInEnglish()});
    Bytes notExe = {'P', 'K', 3, 4};
    EXPECT_THROW(marrowby::BuildInstaller(plan, notExe, "zip"), marrowby::Error);
    Bytes signedStub = FakeStub();
    Set32(signedStub, FAKE_STUB_SECURITY_ENTRY, 0x1000);
    try {
        marrowby::BuildInstaller(plan, signedStub, "signed.exe");
        ADD_FAILURE() << "a signed stub was accepted";
    } catch (const marrowby::Error& e) {
        EXPECT_NE(std::string(e.what()).find("signed"), std::string::npos) << e.what();
    }
}

TEST(BuilderContainer, BlockLimitIsEnforced) {
    marrowby::PackageSpec package;
    package.languages.push_back({0x0409, u"English", marrowby::BuiltInEnglish()});
    package.entries.push_back({"big.bin", 0, 0, Bytes(5000, 7)});
    EXPECT_NO_THROW(marrowby::WriteBlock(package, 8000));
    try {
        marrowby::WriteBlock(package, 4000);
        ADD_FAILURE() << "a block over the limit was written";
    } catch (const marrowby::Error& e) {
        EXPECT_NE(std::string(e.what()).find("at most 4000"), std::string::npos) << e.what();
    }
    EXPECT_EQ(marrowby::MaxBlockSize(1000), (uint64_t{1} << 31) - 1000 - 5 - 20 - 8);
}

// A signed installer: the certificate table follows the package, and the trailer is
// found in front of it, wherever the security entry says it begins.
TEST_F(RoundTripTest, TrailerIsFoundInFrontOfTheCertificateTable) {
    Bytes unsignedFile = Build();
    ReadBack back = ReadInstallerBack(unsignedFile);
    uint32_t gap = static_cast<uint32_t>(unsignedFile.size() - (back.regionOffset + back.packedSize + TRAILER_SIZE));
    for (uint32_t extraGap : {0u, 8u, 16u}) {
        Bytes file = unsignedFile;
        file.resize(file.size() + extraGap);
        uint32_t table = static_cast<uint32_t>(file.size());
        file.resize(file.size() + 64, 0xEE);  // the certificate table
        Set32(file, FAKE_STUB_SECURITY_ENTRY, table);
        Set32(file, FAKE_STUB_SECURITY_ENTRY + 4, 64);
        if (gap + extraGap > TRAILER_MAX_GAP) {
            EXPECT_THROW(marrowby::LocateTrailer(file), marrowby::Error) << "gap " << gap + extraGap;
            continue;
        }
        marrowby::TrailerLocation t = marrowby::LocateTrailer(file);
        EXPECT_TRUE(t.fromSecurityEntry);
        EXPECT_EQ(t.end, table);
        EXPECT_EQ(t.gap, gap + extraGap);
        EXPECT_EQ(marrowby::Verify(file, {}), std::vector<std::string>{});
    }
}

TEST_F(RoundTripTest, VerifyAcceptsTheBuildAndFindsDamage) {
    Bytes file = Build();
    EXPECT_EQ(marrowby::Verify(file, {}), std::vector<std::string>{});

    ReadBack r = ReadInstallerBack(file);
    Bytes badSum = file;
    Set32(badSum, r.regionOffset + r.packedSize, r.checksum + 1);
    std::vector<std::string> problems = marrowby::Verify(badSum, {});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("checksum"), std::string::npos) << problems[0];

    Bytes cut = file;  // the stream shortened, its trailer adjusted to match
    size_t trailer = r.regionOffset + r.packedSize;
    cut.erase(cut.begin() + trailer - 40, cut.begin() + trailer);
    Set32(cut, trailer - 40 + 8, r.packedSize - 40);
    problems = marrowby::Verify(cut, {});
    ASSERT_FALSE(problems.empty());
}

// A block the manifest reader would refuse, written directly: verify must name each fault.
TEST(BuilderVerify, ReportsTextsAndNamesBeyondTheLimits) {
    marrowby::PackageSpec package;
    package.settings[SETTING_PRODUCT_NAME] = u"N";
    package.settings[SETTING_PRODUCT_VERSION] = u"1";
    package.settings[SETTING_CONFIG_ARGS] = u"%s";
    marrowby::LanguageTexts english{0x0409, u"English", marrowby::BuiltInEnglish()};
    english.strings[S_LAUNCH] = u"%s and %s";
    package.languages.push_back(english);
    package.entries.push_back({"..\\evil.exe", 0, 0, Bytes{1, 2, 3}});
    package.licenseIndex = 5;
    Bytes block = marrowby::WriteBlock(package, 1 << 20);
    uint32_t size = static_cast<uint32_t>(block.size());
    Bytes file =
        marrowby::AssembleInstaller(FakeStub(), marrowby::CompressRegion(block, {}), ByteSum(block.data(), size), size);
    std::vector<std::string> problems = marrowby::Verify(file, {});
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    for (const char* piece : {"Publisher:", "ConfigArgs:", "launch:", "entry 0:", "license index 5"})
        EXPECT_NE(all.find(piece), std::string::npos) << piece << " missing in:\n" << all;
}

TEST_F(RoundTripTest, InspectShowsTheCatalog) {
    Bytes file = Build();
    std::ostringstream text;
    EXPECT_TRUE(marrowby::Inspect(file, "setup.exe", false, {}, text));
    for (const char* piece :
         {"magic at tail position", "lzma: lc 1, lp 2, pb 1, dictionary 4096", "10 entries",
          "ProductName           \"Hello\"", "language 1: 0x0407 \"Deutsch\"", "[4] \"data\\\\caf\u00e9.txt\"",
          "arch=x64", "os=10", "directory_only=yes", "replace_in_use=yes", "time=2023-11-14T22:13:20Z"})
        EXPECT_NE(text.str().find(piece), std::string::npos) << piece << " missing in:\n" << text.str();

    std::ostringstream json;
    EXPECT_TRUE(marrowby::Inspect(file, "setup.exe", true, {}, json));
    EXPECT_EQ(json.str().front(), '{');
    EXPECT_NE(json.str().find("\"ProductName\" : \"Hello\""), std::string::npos) << json.str();

    Bytes damaged = file;
    damaged[ReadInstallerBack(file).regionOffset + 20] ^= 0x55;
    std::ostringstream partial;
    EXPECT_FALSE(marrowby::Inspect(damaged, "setup.exe", false, {}, partial));
    EXPECT_NE(partial.str().find("trailer: offset"), std::string::npos) << partial.str();
    EXPECT_NE(partial.str().find("error: "), std::string::npos) << partial.str();
}

TEST_F(RoundTripTest, ExtractWritesTheFilesOfOneHost) {
    Bytes file = Build();
    ScratchDir out;
    marrowby::ExtractOptions options;
    options.arch = ARCH_X64;
    options.osClass = OS_WIN10;
    std::ostringstream log;
    EXPECT_EQ(marrowby::Extract(file, out.path(), options, log), 5u);
    EXPECT_EQ(ReadFile(out.path() / "bin/tool.exe"),
              Bytes({'t', 'o', 'o', 'l', ' ', 'f', 'o', 'r', ' ', 'x', '6', '4'}));
    EXPECT_FALSE(fs::exists(out.path() / "LICENSE.txt"));  // shown, never installed
    EXPECT_TRUE(fs::is_directory(out.path() / "cache"));
    EXPECT_TRUE(fs::is_directory(out.path() / "data/empty/deep"));
    EXPECT_TRUE(fs::exists(out.path() / "data/caf\u00e9.txt"));
    struct stat st {};
    ASSERT_EQ(stat((out.path() / "data/a.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, UNIX_TIME);
}

// Code page 932 writes U+8868 as 0x95 0x5C: the trail byte looks like a backslash but
// ends no folder name. A directory-only entry makes the folders its decoded name ends in.
TEST(BuilderExtract, DirectoryEntriesAreJudgedByTheirDecodedName) {
    marrowby::PackageSpec package;
    package.settings[SETTING_PRODUCT_NAME] = u"N";
    package.settings[SETTING_PRODUCT_VERSION] = u"1";
    package.settings[SETTING_PUBLISHER] = u"P";
    package.languages.push_back({0x0411, u"Japanese", marrowby::BuiltInEnglish()});
    package.entries.push_back({"a\\\x95\x5C", FE_DIRECTORY_ONLY, 0, Bytes{}});    // a\U+8868: makes a only
    package.entries.push_back({"b\\\x95\x5C\\", FE_DIRECTORY_ONLY, 0, Bytes{}});  // b\U+8868\: makes both
    Bytes block = marrowby::WriteBlock(package, 1 << 20);
    uint32_t size = static_cast<uint32_t>(block.size());
    Bytes file =
        marrowby::AssembleInstaller(FakeStub(), marrowby::CompressRegion(block, {}), ByteSum(block.data(), size), size);
    ScratchDir out;
    marrowby::ExtractOptions options;
    options.codePage = 932;
    std::ostringstream log;
    EXPECT_EQ(marrowby::Extract(file, out.path(), options, log), 0u);
    EXPECT_TRUE(fs::is_directory(out.path() / "a"));
    EXPECT_FALSE(fs::exists(out.path() / "a" / "\u8868"));
    EXPECT_TRUE(fs::is_directory(out.path() / "b" / "\u8868"));
}

}  // namespace
}  // namespace builder_test
