// The builder's output read back by an independent reader: the installer must say
// exactly what the manifest said, byte for byte where the format fixes the bytes.
#include <gtest/gtest.h>

#include <sstream>

#include "build/build.h"
#include "builder_fixture.h"
#include "pe/container.h"
#include "base/error.h"
#include "inspect/inspect.h"
#include "block/lzma_codec.h"
#include "lzma_reference.h"
#include "manifest/manifest.h"
#include "base/names.h"

namespace builder_test {
namespace {

// Bytes above 127 too: contents are compared as bytes, not as characters.
constexpr char SAME_BYTES[] = "same \x80\xFF bytes";

// Inspect prints this time as 2023-11-14T22:13:20Z, and the manifest's own mtime of
// 132000000000000000 differs from it, so an entry shows which of the two sources its time came
// from.
constexpr int64_t UNIX_TIME = 1700000000;
constexpr int64_t NANOSECONDS = 123456789;
// A FILETIME counts steps of 100 ns from 1601, and the first term is the distance from there to
// 1970. The division drops the last 89 ns: 116444736000000000 + 17000000000000000 + 1234567 =
// 133444736001234567. An entry that kept whole seconds alone would miss this value by 1234567.
constexpr uint64_t FILETIME = 116444736000000000ull + UNIX_TIME * 10000000ull + NANOSECONDS / 100;

// ASSERT_TRUE needs a function that returns void and leaves this helper alone: after a failure the
// caller goes on with a file whose time was not set, and the test is marked failed.
void SetTime(const fs::path& path) {
    ASSERT_TRUE(SetUnixTime(path, UNIX_TIME, NANOSECONDS));
}

// Tests edit this text as well as build it. One appends an [install] table, so the text must end
// with a newline; another searches for the line "[compression]" and replaces its 14 characters,
// newline included, so that line must stay exactly as it is. Single quotes are TOML's literal
// strings, in which a backslash stands for itself. The first [[file]] has no source: it adds a
// flag to the file found in the payload tree and makes no second entry.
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

// Each test gets a fresh folder holding the manifest, its license, a payload tree and two tools
// outside that tree. A test may rewrite marrowby.toml and call Build again, since Build loads the
// manifest from disk each time.
class RoundTripTest : public testing::Test {
  protected:
    void SetUp() override {
        // a.dat and b.dat have equal contents, which the test of single storage needs. The two
        // tool.exe files lie outside payload, so they reach the package through their [[file]]
        // tables and not through the scan of the source folder.
        for (auto [name, contents] :
             std::initializer_list<std::pair<const char*, const char*>>{{"LICENSE.txt", "Use it well.\r\n"},
                                                                        {"payload/bin/hello.exe", "MZ hello"},
                                                                        {"payload/data/a.dat", SAME_BYTES},
                                                                        {"payload/data/b.dat", SAME_BYTES},
                                                                        {"payload/data/caf\u00e9.txt", "unique"},
                                                                        {"x64/tool.exe", "tool for x64"},
                                                                        {"arm64/tool.exe", "tool for arm64"}})
            SetTime(dir_.Write(name, contents));
        // Empty folders hold no file that would imply them, so the package needs directory entries
        // for them. The nested pair gives one entry, for data\empty\deep\, because making that
        // folder makes data\empty too.
        fs::create_directories(dir_.path() / "payload/logs");
        fs::create_directories(dir_.path() / "payload/data/empty/deep");
        dir_.Write("marrowby.toml", MANIFEST);
    }

    Bytes Build() {
        marrowby::BuildPlan plan = marrowby::LoadManifest(dir_.path() / "marrowby.toml");
        return marrowby::BuildInstaller(plan, stub_, "stub.exe");
    }

    ScratchDir dir_;
    // Kept as a member because tests compare the finished file against these same bytes: the
    // installer must begin with them unchanged.
    Bytes stub_ = FakeStub();
};

// Entries are expected in a fixed order: the license first, then the source tree with its empty
// folders, then the [[file]] tables that add something, in the manifest's order. That gives 1 + 6
// + 3 = 10. Other tests in this fixture address entries by these indexes, so a new file in SetUp
// or a new table in MANIFEST shifts them there as well.
TEST_F(RoundTripTest, InstallerHoldsWhatTheManifestSays) {
    Bytes file = Build();
    ReadBack r = ReadInstallerBack(file);

    EXPECT_EQ(r.fileCount, 10u);
    EXPECT_EQ(r.osMask, OS_WIN7 | OS_WIN10 | OS_LATER);
    EXPECT_EQ(r.licenseIndex, 0u);
    EXPECT_EQ(r.languageCount, 2u);
    EXPECT_EQ(r.flags, BH_64BIT_REGISTRY);
    EXPECT_EQ(r.headerCodePage, 65001u);

    // Compared slot by slot, so a text stored under the wrong setting fails even if it is present
    // elsewhere. Settings the manifest leaves out must come back as empty strings.
    const std::array<std::u16string, SETTING_COUNT> settings = {
        u"Hello", u"1.2.3",          u"bin\\hello.exe", u"", u"HelloMutex", u"", u"", u"Example Ltd",
        u"",      u"/config %d %ls", u"/uninstall",     u""};
    EXPECT_EQ(r.settings, settings);

    ASSERT_EQ(r.languages.size(), 2u);
    EXPECT_EQ(r.languages[0].langId, 0x0409);
    EXPECT_EQ(r.languages[0].name, u"English");
    // The manifest gives language 0 no strings, so its texts are the built-in English ones.
    EXPECT_EQ(r.languages[0].strings[S_WINDOW_TITLE], u"%s Setup");
    EXPECT_EQ(r.languages[0].strings[S_FOLDER_EXISTS], u"The folder %s already exists. Install into it anyway?");
    EXPECT_EQ(r.languages[1].langId, 0x0407);
    EXPECT_EQ(r.languages[1].name, u"Deutsch");
    for (uint32_t s = 0; s < UI_STRING_COUNT; ++s) {
        // The German table fills two slots, S_NEXT and S_LAUNCH. For the others the expected text
        // is taken from language 0 as it was read back, which the next checks rely on.
        std::u16string expected = s == S_NEXT ? u"Weiter >" : s == S_LAUNCH ? u"%s starten" : r.languages[0].strings[s];
        EXPECT_EQ(r.languages[1].strings[s], expected) << "slot " << s;  // missing slots fall back to English
        // Without this, a slot left empty in both languages would pass the comparison above.
        EXPECT_FALSE(r.languages[0].strings[s].empty()) << "slot " << s;
    }

    // An entry as it should read back: the name in the bytes of the package's code page, the time
    // as a FILETIME, the contents as raw bytes. Directory entries have a name that ends in a
    // backslash, time 0 and no contents.
    struct Expected {
        std::string name;
        uint32_t flags;
        uint64_t time;
        std::string contents;
    };
    // The two tool.exe rows share a name and are told apart by their flags. The manifest spells
    // one mask by name and the other by number, arch_mask = 4 and os_mask = 0x20; both forms must
    // end in the same flag word, where the systems sit FE_OS_SHIFT bits up. The x64 row takes the
    // manifest's mtime, the arm64 row its file's own time.
    const Expected expected[] = {
        {"LICENSE.txt", 0x8, FILETIME, "Use it well.\r\n"},
        {"bin\\hello.exe", FE_REPLACE_IN_USE, FILETIME, "MZ hello"},
        {"data\\a.dat", 0, FILETIME, SAME_BYTES},
        {"data\\b.dat", 0, FILETIME, SAME_BYTES},
        {"data\\caf\xC3\xA9.txt", 0, FILETIME, "unique"},  // UTF-8, the default code page
        {"data\\empty\\deep\\", FE_DIRECTORY_ONLY, 0, ""},
        {"logs\\", FE_DIRECTORY_ONLY, 0, ""},
        {"bin\\tool.exe", ARCH_X64, 132000000000000000ull, "tool for x64"},
        {"bin\\tool.exe", ARCH_ARM64 | OS_WIN10 << FE_OS_SHIFT, FILETIME, "tool for arm64"},
        {"cache\\", FE_DIRECTORY_ONLY, 0, ""},
    };
    // Must stop the test on a mismatch, since the loop indexes expected by the number of entries
    // read back.
    ASSERT_EQ(r.entries.size(), std::size(expected));
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const Entry& e = r.entries[i];
        EXPECT_EQ(e.name, expected[i].name) << i;
        EXPECT_EQ(e.flags, expected[i].flags) << i;
        EXPECT_EQ(e.time, expected[i].time) << i;
        EXPECT_EQ(e.reserved, 0u) << i;
        EXPECT_EQ(r.Contents(e), expected[i].contents) << i;
    }
    // Equal names are stored once, and both entries point at that one copy.
    EXPECT_EQ(r.entries[7].nameOffset, r.entries[8].nameOffset);  // one name, two architectures
}

// Sharing is checked twice: by the offsets of chosen entries, and by the size of the whole data
// area, which would also show a copy that no entry points to.
TEST_F(RoundTripTest, IdenticalContentsAreStoredOnce) {
    ReadBack r = ReadInstallerBack(Build());
    ASSERT_EQ(r.entries.size(), 10u);
    EXPECT_EQ(r.entries[2].dataOffset, r.entries[3].dataOffset);  // a.dat and b.dat
    EXPECT_NE(r.entries[2].dataOffset, r.entries[4].dataOffset);
    EXPECT_NE(r.entries[7].dataOffset, r.entries[8].dataOffset);
    // Adds up the sizes the entries claim, so the shared contents count twice here: 14 + 8 + 13 +
    // 13 + 6 + 12 + 14 = 80 bytes.
    size_t stored = 0;
    for (const Entry& e : r.entries) stored += e.size;
    // Becomes the lowest data offset of an entry with contents, which is where the names end and
    // the data begins. Entries of size 0 are passed over, so whatever offset a directory entry
    // holds cannot move the result.
    size_t namesEnd = r.block.size();
    for (const Entry& e : r.entries)
        if (e.size) namesEnd = std::min<size_t>(namesEnd, e.dataOffset);
    // The data area runs to the end of the block and holds 80 - 13 = 67 bytes: one copy of
    // SAME_BYTES fewer than the entries claim, with no padding between contents. sizeof counts the
    // array's closing NUL, hence the - 1.
    EXPECT_EQ(r.block.size() - namesEnd, stored - (sizeof SAME_BYTES - 1));
}

// The file is laid out as stub, compressed region, trailer and zero bytes up to a multiple of 8.
TEST_F(RoundTripTest, ContainerLayout) {
    Bytes file = Build();
    ReadBack r = ReadInstallerBack(file);
    EXPECT_TRUE(std::equal(stub_.begin(), stub_.end(), file.begin()));
    EXPECT_EQ(r.regionOffset, stub_.size());  // the region follows the stub directly
    EXPECT_EQ(file.size() % 8, 0u);
    // The padding starts here. It is at most 7 bytes, and the reader's magicPosition must agree
    // with it: 32 with no padding, 25 with 7 bytes. Were the trailer to end past the file, the
    // unsigned subtraction below would wrap to a huge number and fail as well.
    size_t trailerEnd = r.regionOffset + r.packedSize + TRAILER_SIZE;
    EXPECT_EQ(file.size() - trailerEnd, 32u - r.magicPosition);
    EXPECT_LT(file.size() - trailerEnd, 8u);
    EXPECT_TRUE(std::all_of(file.begin() + trailerEnd, file.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(r.reserved, 0u);
    // LZMA packs its three settings into one byte as lc + 9 * (lp + 5 * pb), here 1 + 9 * 7 = 64.
    // All three differ from the defaults, so a setting lost on the way from the manifest changes
    // the byte.
    EXPECT_EQ(r.propertiesByte, 1 + 9 * (2 + 5 * 1));  // lc 1, lp 2, pb 1 from the manifest
    EXPECT_EQ(r.dictionarySize, 4096u);                // a small block
}

// [install] unattended is the trailer's bit 0 and nothing else: the rest of the file stays
// as it was, and false is the default.
TEST_F(RoundTripTest, UnattendedSetsTheTrailersFirstReservedBitAlone) {
    // Built from a manifest with no [install] table at all, so the "false" case below also proves
    // what the default is.
    Bytes plain = Build();
    const std::pair<const char*, uint32_t> cases[] = {{"unattended = false\n", 0}, {"unattended = true\n", 1}};
    for (const auto& [line, reserved] : cases) {
        dir_.Write("marrowby.toml", std::string(MANIFEST) + "[install]\n" + line);
        Bytes file = Build();
        ReadBack r = ReadInstallerBack(file);
        EXPECT_EQ(r.reserved, reserved) << line;
        ASSERT_EQ(file.size(), plain.size()) << line;
        // The reserved field's place in the file, past the stub and the region. The loop skips
        // these four bytes and compares the rest, so an option that also leaked into the block,
        // and with it into the checksum or the compressed data, would show up.
        size_t field = r.regionOffset + r.packedSize + offsetof(PackageTrailer, reserved);
        for (size_t i = 0; i < file.size(); ++i)
            if (i < field || i >= field + 4) ASSERT_EQ(file[i], plain[i]) << line << " at " << i;
    }
}

// The inputs are the same files with the same times, so anything taken from the clock, from memory
// addresses or from an unstable order of files would make the two differ.
TEST_F(RoundTripTest, BuildsAreByteIdentical) {
    Bytes first = Build();
    Bytes second = Build();
    EXPECT_EQ(first, second);
}

// The size is found in two steps: round the block up to a power of two, no lower than 4096, then
// cut that down to the cap.
TEST(BuilderCompression, DictionaryIsTheSmallestPowerOfTwoThatHoldsTheBlockUpToTheCap) {
    constexpr uint32_t MIB = 1 << 20;
    struct Case {
        uint64_t blockSize;
        uint32_t cap;
        uint32_t dictionary;
    };
    // The rows sit on both sides of each step. 4096 fits its own size and 4097 needs 8192.
    // 205'000'000 is more than 2^27 = 134217728, so it takes 2^28, which is 256 MiB. A cap that is
    // no power of two is used as it stands when it wins: 150 MiB would round to 256 MiB and gets
    // the cap of 100 MiB, while 50 MiB rounds to 64 MiB and stays below it.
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

// Uses a manifest with no [compression], [license] or [[language]] table, so what is read back are
// the defaults of all three.
TEST(BuilderCompression, DefaultPropertiesAndADictionaryThatFollowsTheBlock) {
    ScratchDir dir;
    std::string big;
    // A linear congruential sequence, in unsigned arithmetic that wraps by definition: the bytes
    // look random, yet they are the same in each run.
    for (uint32_t x = 1; big.size() < 20000; x = x * 1103515245 + 12345) big.push_back(static_cast<char>(x >> 16));
    dir.Write("big.bin", big);
    dir.Write("m.toml",
              "[product]\nname = \"N\"\nversion = \"1\"\npublisher = \"P\"\nmain_exe = \"big.bin\"\n"
              "[[file]]\nname = \"big.bin\"\nsource = \"big.bin\"\n");
    Bytes file = marrowby::BuildInstaller(marrowby::LoadManifest(dir.path() / "m.toml"), FakeStub(), "stub");
    ReadBack r = ReadInstallerBack(file);
    // By the same formula as above: 3 + 9 * (0 + 5 * 2) = 93 = 0x5D.
    EXPECT_EQ(r.propertiesByte, 0x5D);  // lc 3, lp 0, pb 2
    // These two bounds are what make 32768 the right answer below. The block is the 20000 bytes of
    // the file plus header, names and texts; should the built-in texts grow until it passes 32768,
    // the test stops here and not at a puzzling dictionary size.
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
    // The text alone is over 1 MiB, so the block is too, whatever the header and the texts add.
    // That puts the default dictionary at the next power of two, 2 MiB.
    for (uint32_t i = 0; text.size() < (1 << 20) + 1000; ++i) text += "line " + std::to_string(i % 5000) + "\n";
    dir.Write("big.txt", text);
    const std::string manifest =
        "[product]\nname = \"N\"\nversion = \"1\"\npublisher = \"P\"\nmain_exe = \"big.txt\"\n"
        "[[file]]\nname = \"big.txt\"\nsource = \"big.txt\"\n";
    // A block just above 1 MiB: 2 MiB by default, 1 MiB under a cap of 1.
    const std::pair<std::string, uint32_t> cases[] = {{"", 2u << 20},
                                                      {"[compression]\ndictionary_mib = 1\n", 1u << 20}};
    // The manifest text ends inside a [[file]] table, and the appended line opens a table of its
    // own, so dictionary_mib is not read as a key of the file.
    for (const auto& [table, dictionary] : cases) {
        dir.Write("m.toml", manifest + table);
        ReadBack r = ReadInstallerBack(
            marrowby::BuildInstaller(marrowby::LoadManifest(dir.path() / "m.toml"), FakeStub(), "stub"));
        EXPECT_EQ(r.dictionarySize, dictionary) << table;
        ASSERT_EQ(r.entries.size(), 1u);
        // A dictionary smaller than the block limits how far back a match may reach; the contents
        // must still decode in full.
        EXPECT_EQ(r.Contents(r.entries[0]), text);
    }
}

// "fast" keeps liblzma's preset-1 dictionary of 1 MiB, which halves its time on large
// products; "normal" and "max" take what holds the whole block, up to the cap.
TEST(BuilderCompression, FastKeepsItsPresetsDictionary) {
    // 1.5 MiB, chosen to lie between fast's 1 MiB and the 2 MiB that holds the whole block, so the
    // two rules give different results. It is zeros but for one byte in each 4096, which keeps the
    // three compressions quick.
    Bytes block((3 << 20) / 2, 0);
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<uint8_t>(i >> 12);
    // The untouched settings stand for "normal".
    marrowby::LzmaSettings fast, normal, max;
    fast.preset = marrowby::PRESET_FAST;
    max.preset = marrowby::PRESET_MAX;
    EXPECT_EQ(marrowby::ReadProperties(marrowby::CompressRegion(block, fast)).dictionarySize, 1u << 20);
    EXPECT_EQ(marrowby::ReadProperties(marrowby::CompressRegion(block, normal)).dictionarySize, 2u << 20);
    EXPECT_EQ(marrowby::ReadProperties(marrowby::CompressRegion(block, max)).dictionarySize, 2u << 20);
    // The preset's 1 MiB is an upper bound for fast as well: a block of 1000 bytes still gets the
    // minimum of 4096.
    Bytes small(1000, 7);
    EXPECT_EQ(marrowby::ReadProperties(marrowby::CompressRegion(small, fast)).dictionarySize, 4096u);
}

TEST(BuilderContainer, RefusesStubsTheInstallerCannotUse) {
    // No manifest fills this plan in, so it is given a language by hand. It is otherwise empty,
    // and the stub is what each call here is meant to trip over.
    marrowby::BuildPlan plan;
    plan.package.languages.push_back({0x0409, u"English", marrowby::BuiltInEnglish()});
    Bytes notExe = {'P', 'K', 3, 4};
    EXPECT_THROW(marrowby::BuildInstaller(plan, notExe, "zip"), marrowby::Error);
    Bytes signedStub = FakeStub();
    // An offset in the security entry is enough for the stub to count as signed, with no
    // certificate bytes behind it.
    Set32(signedStub, FAKE_STUB_SECURITY_ENTRY, 0x1000);
    try {
        marrowby::BuildInstaller(plan, signedStub, "signed.exe");
        ADD_FAILURE() << "a signed stub was accepted";
    } catch (const marrowby::Error& e) {
        EXPECT_NE(std::string(e.what()).find("signed"), std::string::npos) << e.what();
    }
}

// The limit applies to the whole uncompressed block. With 5000 bytes of contents, a limit of 8000
// leaves room for header, names and texts, while 4000 is passed by the contents alone.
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
    // The limit starts from 2 GiB, not 4, and shrinks by one byte for each byte of the argument:
    // 2147483648 - 1033 = 2147482615. The sum is done in 64 bits because 2^31 does not fit a
    // signed 32-bit integer.
    EXPECT_EQ(marrowby::MaxBlockSize(1000), (uint64_t{1} << 31) - 1000 - 5 - 20 - 8);
}

// A signed installer: the certificate table follows the package, and the trailer is
// found in front of it, wherever the security entry says it begins.
TEST_F(RoundTripTest, TrailerIsFoundInFrontOfTheCertificateTable) {
    Bytes unsignedFile = Build();
    ReadBack back = ReadInstallerBack(unsignedFile);
    // The padding the build itself left behind the trailer, 0 to 7 bytes. The loop adds to it, so
    // which rounds pass TRAILER_MAX_GAP depends on this number as well as on extraGap.
    uint32_t gap = static_cast<uint32_t>(unsignedFile.size() - (back.regionOffset + back.packedSize + TRAILER_SIZE));
    for (uint32_t extraGap : {0u, 8u, 16u}) {
        Bytes file = unsignedFile;
        // The added bytes are zeros, like the builder's own padding.
        file.resize(file.size() + extraGap);
        uint32_t table = static_cast<uint32_t>(file.size());
        file.resize(file.size() + 64, 0xEE);  // the certificate table
        // For the security entry a PE file records an offset in the file, not an address in
        // memory, so the table's position is written as it is.
        Set32(file, FAKE_STUB_SECURITY_ENTRY, table);
        Set32(file, FAKE_STUB_SECURITY_ENTRY + 4, 64);
        if (gap + extraGap > TRAILER_MAX_GAP) {
            EXPECT_THROW(marrowby::LocateTrailer(file), marrowby::Error) << "gap " << gap + extraGap;
            continue;
        }
        // The search ends at the certificate table and not at the end of the file, so t.end is the
        // table's offset and t.gap counts the zeros in front of it.
        marrowby::TrailerLocation t = marrowby::LocateTrailer(file);
        EXPECT_TRUE(t.fromSecurityEntry);
        EXPECT_EQ(t.end, table);
        EXPECT_EQ(t.gap, gap + extraGap);
        // The table is filled with 0xEE and is no real certificate: verify judges the package in
        // front of it and reports nothing about the signature.
        EXPECT_EQ(marrowby::Verify(file, {}), std::vector<std::string>{});
    }
}

TEST_F(RoundTripTest, VerifyAcceptsTheBuildAndFindsDamage) {
    Bytes file = Build();
    EXPECT_EQ(marrowby::Verify(file, {}), std::vector<std::string>{});

    ReadBack r = ReadInstallerBack(file);
    Bytes badSum = file;
    // The checksum is the trailer's first field. The compressed data is untouched and still
    // decodes, so the sum must be the one problem reported.
    Set32(badSum, r.regionOffset + r.packedSize, r.checksum + 1);
    std::vector<std::string> problems = marrowby::Verify(badSum, {});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("checksum"), std::string::npos) << problems[0];

    // Taking 40 bytes from the end of the stream moves the trailer up by 40, and its packed size
    // is lowered by the same amount. As 40 is a multiple of 8, the file keeps its alignment and
    // the gap behind the trailer. The trailer is therefore found and agrees with the file, and the
    // fault can be noticed only by decoding.
    Bytes cut = file;  // the stream shortened, its trailer adjusted to match
    size_t trailer = r.regionOffset + r.packedSize;
    cut.erase(cut.begin() + trailer - 40, cut.begin() + trailer);
    Set32(cut, trailer - 40 + 8, r.packedSize - 40);
    problems = marrowby::Verify(cut, {});
    ASSERT_FALSE(problems.empty());
}

// verify's second decode, with the stub's own decoder: each way it can disagree with
// the block liblzma gave.
TEST(BuilderVerify, TheStubsDecoderMustGiveTheSameBlock) {
    Bytes data;
    // The operators bind as (i % 251) ^ (i / 700): a repeating run that changes a little every 700
    // bytes, so the stream holds matches as well as literals.
    for (uint32_t i = 0; data.size() < 30000; ++i) data.push_back(static_cast<uint8_t>(i % 251 ^ i / 700));
    const Bytes region = marrowby::CompressRegion(data, {});
    // The reference encoder is used here because it can close a stream with an end marker. The
    // marker comes after 30000 bytes while the block given with it has 30001, so the decoder stops
    // one byte early.
    lzma_reference::EncodeOptions marked;
    marked.endMarker = true;
    Bytes longer = data, changed = data, props = region, corrupt = region;
    longer.push_back(0);
    changed[12345] ^= 1;
    // Over several of the slices the check decodes in place, a change in a later one.
    Bytes large;
    // 2.5 MiB from a wrapping multiplication. The changed byte sits 7 bytes past 2 MiB, so a check
    // that compared the beginning alone would miss it.
    for (uint32_t i = 0; large.size() < (5u << 19); ++i) large.push_back(static_cast<uint8_t>(i * 2654435761u >> 13));
    const Bytes largeRegion = marrowby::CompressRegion(large, {});
    Bytes largeChanged = large;
    largeChanged[(2u << 20) + 7] ^= 0x40;
    // These properties are valid LZMA, but lc + lp is 5, and the stub's decoder takes at most 4.
    props[0] = 4 + 9 * 1;  // lc 4, lp 1
    // An LZMA stream's range coder starts with a zero byte directly behind the properties; a 1
    // there makes the stream invalid from its first byte.
    corrupt[LZMA_PROPS_SIZE] = 1;
    // Pairs a compressed region with the block it is claimed to hold. The problem is a piece of
    // the expected message, so the rest of the wording may change.
    struct Case {
        const char* what;
        Bytes region;
        Bytes block;
        const char* problem;  // nullptr: none
    };
    const Case cases[] = {
        {"the same block", region, data, nullptr},
        {"other bytes", region, changed, "other bytes"},
        {"an end marker before the block's end", lzma_reference::Encode(data, marked), longer,
         "ends after 30000 of 30001"},
        {"lc + lp above 4", props, data, "properties"},
        {"a corrupt range coder", corrupt, data, "corrupt"},
        {"a large block", largeRegion, large, nullptr},
        {"other bytes in a later slice", largeRegion, largeChanged, "other bytes"},
    };
    for (const Case& c : cases) {
        // A copy, because StubDecoderProblem works inside the block it is given. The comparison
        // after the call proves that it puts the bytes back, whether or not it found a problem.
        Bytes block = c.block;
        std::optional<std::string> problem = marrowby::StubDecoderProblem(c.region, block);
        EXPECT_TRUE(block == c.block) << c.what << ": the block is not left as it was";
        EXPECT_EQ(problem.has_value(), c.problem != nullptr) << c.what;
        if (problem && c.problem) EXPECT_NE(problem->find(c.problem), std::string::npos) << c.what << ": " << *problem;
    }
}

// A block the manifest reader would refuse, written directly: verify must name each fault.
TEST(BuilderVerify, ReportsTextsAndNamesBeyondTheLimits) {
    // One fault in each place verify looks: the publisher is not set, the config arguments and the
    // launch text have placeholders that do not fit, the entry's name climbs out of the folder,
    // and the license index is 5 with one entry present. WriteBlock writes all of this without
    // complaint.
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
    // The trailer describes the block before compression: its byte sum and its size are taken
    // here, while the region holds the compressed form.
    uint32_t size = static_cast<uint32_t>(block.size());
    Bytes file =
        marrowby::AssembleInstaller(FakeStub(), marrowby::CompressRegion(block, {}), ByteSum(block.data(), size), size);
    std::vector<std::string> problems = marrowby::Verify(file, {});
    // The problems are joined because their order does not matter here. What matters is that one
    // run names all five and does not stop at the first.
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    for (const char* piece : {"Publisher:", "ConfigArgs:", "launch:", "entry 0:", "license index 5"})
        EXPECT_NE(all.find(piece), std::string::npos) << piece << " missing in:\n" << all;
}

// Checks pieces of the output and not the whole, so columns and wording may change around them.
// The fourth argument chooses the form: false for text, true for JSON.
TEST_F(RoundTripTest, InspectShowsTheCatalog) {
    Bytes file = Build();
    std::ostringstream text, err;
    EXPECT_TRUE(marrowby::Inspect(file, "setup.exe", false, {}, text, err));
    // Names are shown quoted with backslashes doubled, so data\café.txt appears with two. Entry 4
    // is that file, counted from 0 in the package's order.
    for (const char* piece :
         {"magic at tail position", "lzma: lc 1, lp 2, pb 1, dictionary 4096", "10 entries",
          "ProductName           \"Hello\"", "language 1: 0x0407 \"Deutsch\"", "[4] \"data\\\\caf\u00e9.txt\"",
          "arch=x64", "os=10", "directory_only=yes", "replace_in_use=yes", "time=2023-11-14T22:13:20Z"})
        EXPECT_NE(text.str().find(piece), std::string::npos) << piece << " missing in:\n" << text.str();

    std::ostringstream json;
    EXPECT_TRUE(marrowby::Inspect(file, "setup.exe", true, {}, json, err));
    EXPECT_EQ(json.str().front(), '{');
    // The uninstall key is not stored in the package under that name: inspect derives it, and it
    // ends in the product's name. A sound file still has an "error" member, set to null.
    for (const char* piece :
         {"\"format_version\": 2", "\"code_page\": 65001",
          "\"uninstall_key\": \"HKLM\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Hello\"",
          "\"name\": \"Hello\"", "\"mutex_name\": \"HelloMutex\"", "\"license_index\": 0", "\"error\": null"})
        EXPECT_NE(json.str().find(piece), std::string::npos) << piece << " missing in:\n" << json.str();

    Bytes damaged = file;
    // Byte 20 lies behind the five property bytes, in the compressed stream. The trailer is
    // intact, so inspect can still print what it says before decoding fails; what was learnt goes
    // to the output, the reason to the error stream, and the result is false.
    damaged[ReadInstallerBack(file).regionOffset + 20] ^= 0x55;
    std::ostringstream partial, partialErr;
    EXPECT_FALSE(marrowby::Inspect(damaged, "setup.exe", false, {}, partial, partialErr));
    EXPECT_NE(partial.str().find("trailer: offset"), std::string::npos) << partial.str();
    EXPECT_NE(partialErr.str().find("the compressed data is damaged"), std::string::npos) << partialErr.str();
}

// Files are chosen as an installer on one machine would choose them. Of the 10 entries five are
// files for x64 Windows 10: hello.exe, a.dat, b.dat, café.txt and the x64 tool. The license, the
// arm64 tool and the three directory entries are not counted.
TEST_F(RoundTripTest, ExtractWritesTheFilesOfOneHost) {
    Bytes file = Build();
    ScratchDir out;
    marrowby::ExtractOptions options;
    options.arch = ARCH_X64;
    options.osClass = OS_WIN10;
    std::ostringstream log;
    EXPECT_EQ(marrowby::Extract(file, out.path(), options, log).files, 5u);
    EXPECT_EQ(ReadFile(out.path() / "bin/tool.exe"),
              Bytes({'t', 'o', 'o', 'l', ' ', 'f', 'o', 'r', ' ', 'x', '6', '4'}));
    EXPECT_FALSE(fs::exists(out.path() / "LICENSE.txt"));  // shown, never installed
    EXPECT_TRUE(fs::is_directory(out.path() / "cache"));
    EXPECT_TRUE(fs::is_directory(out.path() / "data/empty/deep"));
    EXPECT_TRUE(fs::exists(out.path() / PathOf("data/caf\u00e9.txt")));
    // Compared in whole seconds, so the fraction in NANOSECONDS plays no part here.
    EXPECT_EQ(UnixSeconds(out.path() / "data/a.dat"), UNIX_TIME);
}

// Code page 932 writes U+8868 as 0x95 0x5C: the trail byte looks like a backslash but
// ends no folder name. A directory-only entry makes the folders its decoded name ends in.
TEST(BuilderExtract, DirectoryEntriesAreJudgedByTheirDecodedName) {
    // Written straight into a PackageSpec so that the names can hold code page 932 bytes as they
    // are. The first name ends in the two bytes of one character, the second in those two and a
    // real backslash.
    marrowby::PackageSpec package;
    package.settings[SETTING_PRODUCT_NAME] = u"N";
    package.settings[SETTING_PRODUCT_VERSION] = u"1";
    package.settings[SETTING_PUBLISHER] = u"P";
    package.languages.push_back({0x0411, u"Japanese", marrowby::BuiltInEnglish()});
    package.codePage = 0;  // the machine's: extract takes the one it is told
    package.entries.push_back({"a\\\x95\x5C", FE_DIRECTORY_ONLY, 0, Bytes{}});    // a\U+8868: makes a only
    package.entries.push_back({"b\\\x95\x5C\\", FE_DIRECTORY_ONLY, 0, Bytes{}});  // b\U+8868\: makes both
    Bytes block = marrowby::WriteBlock(package, 1 << 20);
    uint32_t size = static_cast<uint32_t>(block.size());
    Bytes file =
        marrowby::AssembleInstaller(FakeStub(), marrowby::CompressRegion(block, {}), ByteSum(block.data(), size), size);
    ScratchDir out;
    marrowby::ExtractOptions options;
    // Takes effect because the header records code page 0. A search for the last 0x5C byte would
    // see a folder in the first name; decoding first shows that it has no closing backslash, so
    // its last part is dropped and a alone is made.
    options.codePage = 932;
    std::ostringstream log;
    // Directory entries make folders but do not add to the count of files.
    EXPECT_EQ(marrowby::Extract(file, out.path(), options, log).files, 0u);
    EXPECT_TRUE(fs::is_directory(out.path() / "a"));
    EXPECT_FALSE(fs::exists(out.path() / "a" / PathOf("\u8868")));
    EXPECT_TRUE(fs::is_directory(out.path() / "b" / PathOf("\u8868")));
}

}  // namespace
}  // namespace builder_test

namespace builder_test {
namespace {

constexpr uint64_t FILETIME_UNIX = 116444736000000000ull;  // 1970-01-01

// Two checkouts of one tree: the same files, with modification times of their own,
// every one later than the commit.
class ReproducibleTest : public testing::Test {
  protected:
    // Both trees are written with times after this moment, so clamping has something to do for
    // each file that takes its time from disk.
    static constexpr int64_t EPOCH = 1600000000;

    // The files get time, time + 7 and time + 14 seconds, so that entries which come out equal
    // must have been clamped and did not merely start equal. fixed.txt takes its time from the
    // manifest, though it reads the same license file. A failed ASSERT leaves this function before
    // the manifest is written.
    void WriteTree(const ScratchDir& dir, int64_t time) {
        int64_t n = 0;
        for (auto [name, contents] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"payload/Hello.exe", "MZ hello"}, {"payload/lib/a.dll", "a"}, {"LICENSE.txt", "terms"}}) {
            fs::path file = dir.Write(name, contents);
            ASSERT_TRUE(SetUnixTime(file, time + n, 0));
            n += 7;
        }
        dir.Write("marrowby.toml",
                  "[product]\nname = \"Hello\"\nversion = \"1\"\npublisher = \"P\"\n"
                  "[license]\nfile = \"LICENSE.txt\"\n[files]\nsource = \"payload\"\n"
                  "[[file]]\nname = 'fixed.txt'\nsource = 'LICENSE.txt'\nmtime = 132000000000000000\n");
    }
    // With nullopt for the epoch the entries keep the times found on disk.
    Bytes Build(const ScratchDir& dir, std::optional<int64_t> epoch) {
        marrowby::ManifestOptions options;
        options.sourceDateEpoch = epoch;
        return marrowby::BuildInstaller(marrowby::LoadManifest(dir.path() / "marrowby.toml", options), FakeStub(),
                                        "stub");
    }

    ScratchDir one_, two_;
};

TEST_F(ReproducibleTest, SourceDateEpochClampsTheTimesOfTheFiles) {
    WriteTree(one_, EPOCH + 1000);
    WriteTree(two_, EPOCH + 5000000);
    Bytes first = Build(one_, EPOCH), second = Build(two_, EPOCH);
    // The trees lie in different folders, so equality also shows that no source path gets into the
    // package.
    EXPECT_EQ(first, second);
    ReadBack r = ReadInstallerBack(first);
    // 116444736000000000 + 16000000000000000 = 132444736000000000. The epoch is an upper bound and
    // not a value for all: fixed.txt's time lies below it and is not raised.
    const uint64_t clamped = FILETIME_UNIX + EPOCH * 10000000ull;
    ASSERT_EQ(r.entries.size(), 4u);
    for (const Entry& e : r.entries)
        EXPECT_EQ(e.time, e.name == "fixed.txt" ? 132000000000000000ull : clamped) << e.name;  // written times stay

    // An epoch later than the files leaves their own times.
    ReadBack late = ReadInstallerBack(Build(one_, EPOCH + 10000000));
    // Entry 0 is the license, so Hello.exe is entry 1, and it was written first, with nothing
    // added to its time.
    EXPECT_EQ(late.entries[1].time, FILETIME_UNIX + (EPOCH + 1000) * 10000000ull);  // Hello.exe
}

TEST_F(ReproducibleTest, WithoutItTheBlocksDifferInTheEntryTimesOnly) {
    WriteTree(one_, EPOCH + 1000);
    WriteTree(two_, EPOCH + 5000000);
    // Compares the blocks and not the files: compressed streams drift apart after the first byte
    // that differs, while in the block a difference stays where it belongs.
    Bytes first = ReadInstallerBack(Build(one_, std::nullopt)).block;
    Bytes second = ReadInstallerBack(Build(two_, std::nullopt)).block;
    // The loop reads both blocks with one index, so the sizes must match first.
    ASSERT_EQ(first.size(), second.size());
    ReadBack parsed = ReadInstallerBack(Build(one_, std::nullopt));
    size_t differing = 0;
    for (size_t at = 0; at < first.size(); ++at) {
        if (first[at] == second[at]) continue;
        ++differing;
        // The entries follow the block's header in records of one size, each starting with its
        // 8-byte time. A position inside the header makes this subtraction wrap; the check below
        // tests for that case itself, so the wrapped numbers cannot let it pass.
        size_t entry = (at - BLOCK_HEADER_SIZE) / FILE_ENTRY_SIZE, field = (at - BLOCK_HEADER_SIZE) % FILE_ENTRY_SIZE;
        EXPECT_TRUE(at >= BLOCK_HEADER_SIZE && entry < parsed.fileCount && field < 8)
            << "byte " << at << " differs outside the entries' times";
    }
    // Shows that the loop had something to judge: equal blocks would have passed it without a
    // single check.
    EXPECT_GT(differing, 0u);
}

TEST_F(RoundTripTest, FastCompressionDecodesToTheSameBlock) {
    Bytes max = Build();
    std::string manifest = MANIFEST;
    // Adds the level inside the existing table, since TOML allows a table to be opened once. lc,
    // lp and pb stay as they were.
    manifest.replace(manifest.find("[compression]\n"), 14, "[compression]\nlevel = \"fast\"\n");
    dir_.Write("marrowby.toml", manifest);
    Bytes fast = Build();
    // The files must differ, or the level never reached the compressor; the blocks must not,
    // because the level decides how the data is packed and not what it holds.
    EXPECT_NE(fast, max);
    EXPECT_EQ(ReadInstallerBack(fast).block, ReadInstallerBack(max).block);
}

TEST_F(RoundTripTest, VerifyComparesTheStub) {
    Bytes file = Build();
    marrowby::VerifyOptions options;
    // The comparison needs a stub to compare with; the name given beside it appears in the
    // message.
    options.stub = stub_;
    options.stubName = "build/stub.exe";
    EXPECT_EQ(marrowby::Verify(file, options), std::vector<std::string>{});

    Bytes otherStub = stub_;
    // Changes the last byte, so a comparison that stopped early would miss it.
    otherStub.back() ^= 1;
    options.stub = otherStub;
    std::vector<std::string> problems = marrowby::Verify(file, options);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("differs from this builder's stub build/stub.exe"), std::string::npos) << problems[0];
    // A stub whose bytes all match but which is one byte longer is a different stub too.
    Bytes longer = stub_;
    longer.push_back(0);
    options.stub = longer;
    EXPECT_EQ(marrowby::Verify(file, options).size(), 1u);

    // Signing rewrites the security entry (and the image checksum): still our stub.
    Bytes signedFile = file;
    uint32_t table = static_cast<uint32_t>(signedFile.size());
    signedFile.resize(signedFile.size() + 64, 0xEE);
    Set32(signedFile, FAKE_STUB_SECURITY_ENTRY, table);
    Set32(signedFile, FAKE_STUB_SECURITY_ENTRY + 4, 64);
    // The field's offset is the PE header at 0x40, 24 bytes of signature and file header, then 64
    // into the optional header. It and the security entry must be left out of the comparison, or
    // each signed installer would seem to carry a foreign stub.
    Set32(signedFile, 0x40 + 24 + 64, 0x12345);  // CheckSum
    options.stub = stub_;
    EXPECT_EQ(marrowby::Verify(signedFile, options), std::vector<std::string>{});
    // Three bytes past the 224-byte optional header and still inside the fake stub, so the
    // allowance for signing must not reach this far.
    signedFile[0x40 + 24 + 224 + 3] ^= 1;  // a byte of the stub signing leaves alone
    EXPECT_EQ(marrowby::Verify(signedFile, options).size(), 1u);
}

TEST_F(RoundTripTest, DamagedCompressedDataIsNamedSo) {
    Bytes file = Build();
    ReadBack r = ReadInstallerBack(file);
    // One place just behind the properties, one in the middle of the region. A flipped byte may
    // stop the decoder, or it may decode to something else that fails the later checks, so either
    // of two wordings is accepted.
    for (size_t at : {size_t{r.regionOffset + 6}, size_t{r.regionOffset + r.packedSize / 2}}) {
        Bytes damaged = file;
        damaged[at] ^= 0xFF;
        std::vector<std::string> problems = marrowby::Verify(damaged, {});
        ASSERT_FALSE(problems.empty()) << at;
        EXPECT_TRUE(problems[0].starts_with("the compressed data is damaged") ||
                    problems[0].starts_with("the package is damaged"))
            << problems[0];
        // The user is told what is wrong with the file, not the library's own error.
        EXPECT_EQ(problems[0].find("liblzma error"), std::string::npos) << problems[0];
    }
}

// What inspect and verify say of files that are no installer, or one cut short.
TEST_F(RoundTripTest, NotAnInstallerOrATruncatedOne) {
    Bytes file = Build();
    // A PE image whose one section ends where the file ends.
    Bytes stub = stub_;
    // The section table follows the optional header. The stub is resized to 312 + 40 + 64 = 416
    // bytes: one section header and 64 bytes of data at offset 352. With a section the headers say
    // how long the program should be, and that is what separates a program without a package from
    // one that was cut.
    const size_t section = 0x40 + 24 + 224;
    stub.resize(section + 40 + 64, 0x90);
    stub[0x40 + 6] = 1;                                                  // NumberOfSections
    Set32(stub, section + 16, 64);                                       // SizeOfRawData
    Set32(stub, section + 20, static_cast<uint32_t>(stub.size() - 64));  // PointerToRawData
    Bytes installer = marrowby::BuildInstaller(marrowby::LoadManifest(dir_.path() / "marrowby.toml"), stub, "stub");
    // The third file ends halfway between the end of the stub and the end of the installer, so the
    // program is whole and the package is not. The fourth ends 5 bytes short of the stub's own
    // end, at 411 where the section needs 416, and is named as cut even though no package byte is
    // left.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes{'h', 'e', 'l', 'l', 'o'}, "not an installer: the file is no Windows program"},
        {stub, "not an installer: a Windows program with no package appended"},
        {Bytes(installer.begin(), installer.begin() + installer.size() / 2 + stub.size() / 2), "truncated installer: "},
        {Bytes(installer.begin(), installer.begin() + stub.size() - 5), "truncated installer: the file ends at byte"},
    };
    for (const auto& [bytes, piece] : cases) {
        std::ostringstream out, err;
        EXPECT_FALSE(marrowby::Inspect(bytes, "x.exe", false, {}, out, err));
        EXPECT_NE(err.str().find("marrowby: x.exe: " + piece), std::string::npos) << err.str();
        // The error belongs to the error stream alone, so output passed on to another program
        // stays free of it.
        EXPECT_EQ(out.str().find("error"), std::string::npos) << out.str();
        std::vector<std::string> problems = marrowby::Verify(bytes, {});
        ASSERT_FALSE(problems.empty());
        // Looks at the last problem, so others may come before it.
        EXPECT_NE(problems.back().find(piece), std::string::npos) << problems.back();
    }
}

TEST_F(RoundTripTest, ExtractWritesOneEntryPerNameIntoAnEmptyFolder) {
    // The builder refuses names that collide on one host; a package made otherwise may
    // still hold them, and the installer leaves the last one there.
    marrowby::BuildPlan plan = marrowby::LoadManifest(dir_.path() / "marrowby.toml");
    const Bytes x86Tool{'t', 'o', 'o', 'l', ' ', 'f', 'o', 'r', ' ', 'x', '8', '6'};
    // These become entries 10 and 11, behind the manifest's ten. They are added to the loaded plan
    // because LoadManifest would be the one to refuse them. Names are compared without regard to
    // case, as Windows does, so both collide with entries 7 and 8.
    plan.package.entries.push_back({"bin\\TOOL.exe", ARCH_X86, 0, x86Tool});
    plan.package.entries.push_back({"BIN\\Tool.exe", 0, 0, x86Tool});  // for every host, last
    Bytes file = marrowby::BuildInstaller(plan, stub_, "stub.exe");
    ScratchDir out;
    std::ostringstream log;
    marrowby::ExtractReport report = marrowby::Extract(file, out.path(), {}, log);  // an x64 Windows 10 host
    EXPECT_EQ(ReadFile(out.path() / "BIN/Tool.exe"),
              (Bytes{'t', 'o', 'o', 'l', ' ', 'f', 'o', 'r', ' ', 'x', '8', '6'}));
#ifndef _WIN32  // where names differ in case alone, not on Windows, whose bin/tool.exe is BIN/Tool.exe
    EXPECT_FALSE(fs::exists(out.path() / "bin/tool.exe"));  // entry 7, for x64, is replaced on this host
#endif
    // On this host entry 7 alone is displaced: entry 8 is for arm64 and entry 10 for x86, so
    // neither was a candidate. The log must not list a file that was never left in the folder.
    ASSERT_EQ(report.replaced.size(), 1u);
    EXPECT_NE(report.replaced[0].find("entry 7"), std::string::npos) << report.replaced[0];
    EXPECT_EQ(log.str().find("bin/tool.exe"), std::string::npos) << log.str();

    try {
        // The folder now holds the first extraction. The refusal must name the way round it,
        // --force, and with that set the same number of files is written again.
        marrowby::Extract(file, out.path(), {}, log);
        ADD_FAILURE() << "extracted into a folder that is not empty";
    } catch (const marrowby::Error& e) {
        EXPECT_NE(std::string(e.what()).find("is not empty"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("--force"), std::string::npos) << e.what();
    }
    marrowby::ExtractOptions force;
    force.force = true;
    EXPECT_EQ(marrowby::Extract(file, out.path(), force, log).files, report.files);

    marrowby::ExtractOptions x86;
    x86.arch = ARCH_X86;
    // The package is marked for Windows 7, 10 and later; extract goes by each entry's own flags,
    // so asking for XP still gives the entries that name no system.
    x86.osClass = OS_XP;
    ScratchDir other;
    marrowby::ExtractReport old = marrowby::Extract(file, other.path() / "new", x86, log);  // made as needed
    EXPECT_EQ(old.replaced.size(), 1u);  // bin\TOOL.exe (x86 only) gives way to BIN\Tool.exe
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(other.path() / "new/bin/tool.exe"));  // the x64 and arm64 builds are not for this host
#endif
}

}  // namespace
}  // namespace builder_test

namespace builder_test {
namespace {

// An installer of one file whose name and license text are given in the code page, and
// whose header records headerCodePage.
Bytes OneFileInstaller(const std::string& name, const std::string& license, uint16_t headerCodePage) {
    marrowby::PackageSpec package;
    package.codePage = headerCodePage;
    package.settings[SETTING_PRODUCT_NAME] = u"N";
    package.settings[SETTING_PRODUCT_VERSION] = u"1";
    package.settings[SETTING_PUBLISHER] = u"P";
    package.languages.push_back({0x0409, u"English", marrowby::BuiltInEnglish()});
    package.licenseIndex = 0;
    package.entries.push_back({"LICENSE.txt", 0x8, 0, Bytes(license.begin(), license.end())});
    package.entries.push_back({name, 0, 0, Bytes{'M', 'Z'}});
    Bytes block = marrowby::WriteBlock(package, 1 << 20);
    uint32_t size = static_cast<uint32_t>(block.size());
    return marrowby::AssembleInstaller(FakeStub(), marrowby::CompressRegion(block, {}), ByteSum(block.data(), size),
                                       size);
}

// Reading back follows the header's code page; --code-page only stands in for 0.
TEST(BuilderCodePage, InspectExtractAndVerifyReadNamesInTheHeadersCodePage) {
    // The assumed code page differs from the recorded one in each row, so a reader that took the
    // wrong one would show another name. It counts in the last row alone, where the header records
    // 0; there the same bytes as in the 1251 row must give the same name.
    const struct {
        const char* what;
        std::string name, license;
        uint16_t header;
        uint32_t assumed;  // --code-page
        std::string shown;
    } cases[] = {
        {"UTF-8", "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xE5\x88\xA9", 65001, 1252, "\u0424\u0430\u0439\u043b.txt"},
        {"932 recorded, 1252 told", "\x95\x5C.txt", "\x97\x98", 932, 1252, "\u8868.txt"},
        {"1251", "\xD4\xE0\xE9\xEB.txt", "Terms", 1251, 1252, "\u0424\u0430\u0439\u043b.txt"},
        {"0: the one told", "\xD4\xE0\xE9\xEB.txt", "Terms", 0, 1251, "\u0424\u0430\u0439\u043b.txt"},
    };
    for (const auto& c : cases) {
        Bytes file = OneFileInstaller(c.name, c.license, c.header);
        marrowby::VerifyOptions verify;
        verify.codePage = c.assumed;
        EXPECT_EQ(marrowby::Verify(file, verify), std::vector<std::string>{}) << c.what;

        std::ostringstream out, err;
        ASSERT_TRUE(marrowby::Inspect(file, "setup.exe", false, {c.assumed}, out, err)) << err.str();
        EXPECT_NE(out.str().find("\"" + c.shown + "\""), std::string::npos) << c.what << "\n" << out.str();
        // When the header holds 0, inspect says so and adds which code page it used for display,
        // since the names on another machine may read differently.
        std::string codePage = c.header ? "code page " + std::to_string(c.header) + "\n"
                                        : "code page 0 (the machine's ANSI code page; names shown as in " +
                                              std::to_string(c.assumed) + ")";
        EXPECT_NE(out.str().find(codePage), std::string::npos) << c.what << "\n" << out.str();

        ScratchDir dir;
        marrowby::ExtractOptions extract;
        extract.codePage = c.assumed;
        std::ostringstream log;
        // One file and not two: the license is an entry of the package but is not installed.
        EXPECT_EQ(marrowby::Extract(file, dir.path(), extract, log).files, 1u) << c.what;
        EXPECT_TRUE(fs::exists(dir.path() / PathOf(c.shown))) << c.what;
    }
}

// The installer refuses names and license texts that are no text in the code page, and
// code pages it cannot decode with.
TEST(BuilderCodePage, VerifyRefusesWhatTheInstallerCannotDecode) {
    // In each row one thing is wrong, and one problem must come back. Entry 0 is the license and
    // entry 1 the named file. In UTF-8 0xE9 opens a sequence of three bytes, and neither a dot nor
    // the end of the text can continue it; in 932 0x95 needs a second byte, and a dot is none.
    const struct {
        const char* what;
        std::string name, license;
        uint16_t header;
        std::string problem;
    } cases[] = {
        {"a name that is no UTF-8", "caf\xE9.txt", "Terms", 65001, "entry 1: its name is no text in code page 65001"},
        {"a license that is no UTF-8", "a.txt", "caf\xE9", 65001,
         "entry 0: the license text is no text in code page 65001"},
        {"a lone lead byte in 932", "\x95.txt", "Terms", 932, "entry 1: its name is no text in code page 932"},
        {"UTF-7", "a.txt", "Terms", 65000, "header: code page 65000 is UTF-7"},
        {"a code page nobody has", "a.txt", "Terms", 4321, "header: code page 4321 is not known"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems = marrowby::Verify(OneFileInstaller(c.name, c.license, c.header), {});
        ASSERT_EQ(problems.size(), 1u) << c.what;
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << c.what << ": " << problems[0];
    }
    ScratchDir dir;
    std::ostringstream log;
    // Extract does not write what it can decode and skip the rest: the bad name makes it throw.
    EXPECT_THROW(marrowby::Extract(OneFileInstaller("caf\xE9.txt", "T", 65001), dir.path(), {}, log), marrowby::Error);
}

// Verify's two judges on one file: the installer's loader (with the builder's code pages)
// and the builder's reader. Where they part, verify says so and names both verdicts.
TEST(BuilderCodePage, VerifyNamesBothVerdictsWhereTheLoaderAndTheReaderDisagree) {
    // Agreement: a double-byte name whose second byte is a backslash's loads in both, though
    // the native stand-in would split it; a name that is no text in its code page fails both.
    EXPECT_EQ(marrowby::Verify(OneFileInstaller("\x95\x5C.txt", "T", 932), {}), std::vector<std::string>{});
    std::vector<std::string> refused = marrowby::Verify(OneFileInstaller("\x95.txt", "T", 932), {});
    // Both judges refuse this file, and that is reported as one problem, not once for each of
    // them.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].find("disagree"), std::string::npos) << refused[0];
    // No code page recorded: the installer converts with the machine's, leniently, and loads
    // a byte that code page 1252 leaves undefined, which the reader refuses.
    std::vector<std::string> problems = marrowby::Verify(OneFileInstaller("\x81.txt", "T", 0), {});
    // The reader's finding comes first and the disagreement second. Verify was told no code page,
    // so 1252 is the one it assumes.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "entry 1: its name is no text in code page 1252");
    EXPECT_EQ(problems[1],
              "the installer's loader and the builder's reader disagree: the loader loads the package; the reader "
              "finds it damaged: entry 1: its name is no text in code page 1252");
}

// A trailer that claims more than the compressed bytes can decode to is refused before
// anything is allocated for it; the bound holds for the best ratio LZMA reaches.
TEST(BuilderContainer, AnUnpackedSizeBeyondLzmasBestRatioIsRefused) {
    // Zeros compress best: the bound must hold for them with room to spare.
    Bytes zeros(32u << 20, 0);
    Bytes region = marrowby::CompressRegion(zeros, {});
    uint32_t packed = static_cast<uint32_t>(region.size());
    EXPECT_LE(zeros.size(), marrowby::MaxUnpackedSize(packed));
    // Keeps the bound from being loose: zeros must fill more than nine tenths of it, so for these
    // 33554432 bytes it may be at most about 37.3 million.
    EXPECT_GT(zeros.size(), marrowby::MaxUnpackedSize(packed) / 10 * 9);  // and stays close to what LZMA reaches

    Bytes file = OneFileInstaller("a.txt", "T", 65001);
    marrowby::TrailerLocation t = marrowby::LocateTrailer(file);
    // The largest number the field can hold, and the first one past the bound, which checks that
    // the limit is applied to the byte.
    for (uint32_t claimed : {0xFFFFFFFFu, static_cast<uint32_t>(marrowby::MaxUnpackedSize(t.packedSize) + 1)}) {
        Bytes damaged = file;
        // Changes the claim and nothing else: the stream would still decode, so the refusal comes
        // from comparing the two sizes in the trailer. Verify, inspect and extract must each make
        // that comparison.
        Set32(damaged, t.trailerOffset + offsetof(PackageTrailer, unpackedSize), claimed);
        std::vector<std::string> problems = marrowby::Verify(damaged, {});
        ASSERT_FALSE(problems.empty());
        EXPECT_NE(problems[0].find("LZMA yields at most"), std::string::npos) << problems[0];
        std::ostringstream out, err;
        EXPECT_FALSE(marrowby::Inspect(damaged, "x.exe", false, {}, out, err));
        EXPECT_NE(err.str().find("LZMA yields at most"), std::string::npos) << err.str();
        ScratchDir dir;
        std::ostringstream log;
        EXPECT_THROW(marrowby::Extract(damaged, dir.path(), {}, log), marrowby::Error);
    }
}

}  // namespace
}  // namespace builder_test
