// What goes into the package: the [files] include and exclude patterns, the license
// text's encoding, the refusal of products that install nothing or not their own
// program, and where in the manifest a refusal points.
#include <gtest/gtest.h>

#include "builder_fixture.h"
#include "base/error.h"
#include "manifest/file_set.h"
#include "manifest/manifest.h"
#include "os/text.h"

namespace builder_test {
namespace {

using marrowby::BuildPlan;
using marrowby::GlobMatch;

TEST(Glob, Patterns) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"*.pdb", "app.pdb", true},
        {"*.pdb", "app.pdb.txt", false},
        {"*.pdb", "bin/app.pdb", false},  // within one component; FileSet tries each one
        {"bin/*.dll", "bin/a.dll", true},
        {"bin/*.dll", "bin/sub/a.dll", false},
        {"bin/**/*.dll", "bin/a.dll", true},  // ** is also no folder at all
        {"bin/**/*.dll", "bin/x/y/a.dll", true},
        {"**/tests", "a/b/tests", true},
        {"**", "a/b/c", true},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"?.txt", "\u00e9.txt", true},  // one character, two bytes
        {"[abc].txt", "b.txt", true},
        {"[!abc].txt", "b.txt", false},
        {"[a-c]x", "cx", true},
        {"[a-c]x", "dx", false},
        {"[x", "[x", true},                 // an open set is a plain "["
        {"Readme.*", "readme.txt", false},  // case counts, as on Linux
        {"", "", true},
        {"*", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

// gtest builds a new fixture for each test, so what one test writes reaches no other. Manifests
// are parsed from memory with the scratch folder as their base, which is how source = "payload"
// finds the tree.
class FilesTest : public testing::Test {
  protected:
    FilesTest() {
        // Each file's content is its own path. One tests folder lies at the top and another under
        // docs, so that an anchored pattern and one for any depth give different results.
        for (const char* name : {"payload/App.exe", "payload/App.pdb", "payload/lib/x.dll", "payload/lib/x.pdb",
                                 "payload/tests/t.exe", "payload/docs/tests/guide.txt", "payload/docs/a.md"})
            dir_.Write(name, name);
        // Folders without files: "empty" must come out as the entry "empty\", and tests/fixtures
        // must vanish with the excluded tests folder around it.
        fs::create_directories(dir_.path() / "payload/empty");
        fs::create_directories(dir_.path() / "payload/tests/fixtures");
    }

    BuildPlan Accept(const std::string& files, const std::string& extra = "") {
        return marrowby::ParseManifest(PRODUCT + files + extra, dir_.path(), "m.toml");
    }
    // Takes a whole manifest, without PRODUCT put in front, and returns the refusal's text, or ""
    // when the manifest is accepted. An exception of another type is not caught and fails the
    // test.
    std::string Refusal(const std::string& manifest) {
        try {
            marrowby::ParseManifest(manifest, dir_.path(), "m.toml");
            return "";
        } catch (const marrowby::Error& e) {
            return e.what();
        }
    }
    // Keeps the plan's order, so a comparison checks how the entries are ordered as well as which
    // were chosen.
    static std::vector<std::string> Names(const BuildPlan& plan) {
        std::vector<std::string> names;
        for (const marrowby::EntrySpec& e : plan.package.entries) names.push_back(e.name);
        return names;
    }

    // The product's program is App.exe, or lib\x.dll when a case packages no App.exe.
    BuildPlan AcceptLib(const std::string& files) {
        // main_exe has to come before files, whose [files] header would otherwise claim the key.
        // TOML's single quotes keep the backslash as it is.
        return marrowby::ParseManifest(PRODUCT + "main_exe = 'lib\\x.dll'\n" + files, dir_.path(), "m.toml");
    }

    // The name "App" makes App.exe the default program, which the payload holds. The [product]
    // table stays open at the end, so a key appended directly belongs to it.
    const std::string PRODUCT = "[product]\nname = \"App\"\nversion = \"1\"\npublisher = \"P\"\n";
    ScratchDir dir_;
};

// In the third case "docs/" picks both a.md and tests/guide.txt, and "*.exe" picks App.exe and
// tests/t.exe; "tests/" then removes guide.txt and t.exe, which leaves two entries. "empty" is
// absent there because no include pattern names it.
TEST_F(FilesTest, IncludeAndExcludeChooseAmongTheTree) {
    using Names_ = std::vector<std::string>;
    // The manual's example: no debug symbols, no tests folder, at any depth.
    EXPECT_EQ(Names(Accept("[files]\nsource = \"payload\"\nexclude = [\"*.pdb\", \"tests/\"]\n")),
              (Names_{"App.exe", "docs\\a.md", "empty\\", "lib\\x.dll"}));
    // Anchored at the source folder, a pattern leaves docs/tests alone.
    EXPECT_EQ(Names(Accept("[files]\nsource = \"payload\"\nexclude = [\"/tests\", \"**/*.pdb\", \"empty/\"]\n")),
              (Names_{"App.exe", "docs\\a.md", "docs\\tests\\guide.txt", "lib\\x.dll"}));
    // Include picks; exclude still takes away; a folder's pattern covers what is inside.
    EXPECT_EQ(
        Names(Accept("[files]\nsource = \"payload\"\ninclude = [\"*.exe\", \"docs/\"]\nexclude = [\"tests/\"]\n")),
        (Names_{"App.exe", "docs\\a.md"}));
    // A backslash separates folders as well.
    EXPECT_EQ(Names(AcceptLib("[files]\nsource = \"payload\"\ninclude = ['lib\\*.dll']\n")), Names_{"lib\\x.dll"});
}

TEST_F(FilesTest, PatternsThatMatchNothingAreWarnedAbout) {
    BuildPlan plan = Accept("[files]\nsource = \"payload\"\nexclude = [\"*.pdb\", \"*.pbd\"]\n");
    // An assertion that ends the test, since warnings[0] is read next. "*.pdb" matches two files
    // and must stay silent; only the misspelt "*.pbd" is reported.
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_NE(plan.warnings[0].find("m.toml:7:21: files.exclude[1]: matches no file"), std::string::npos)
        << plan.warnings[0];
}

TEST_F(FilesTest, RefusesPatternsThatCannotWork) {
    // A lone "/" counts as empty just like "". The pattern "*" is valid in itself but takes away
    // the whole tree, so that refusal is about the package and names no pattern.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[files]\ninclude = [\"*.exe\"]\n", "files.source: is required: include and exclude choose"},
        {"[files]\nsource = \"payload\"\nexclude = [\"\"]\n", "files.exclude[0]: is an empty pattern"},
        {"[files]\nsource = \"payload\"\nexclude = [\"/\"]\n", "files.exclude[0]: is an empty pattern"},
        {"[files]\nsource = \"payload\"\ninclude = []\n", "files.include: is empty"},
        {"[files]\nsource = \"payload\"\ninclude = \"*.exe\"\n", "files.include: must be a list of strings"},
        {"[files]\nsource = \"payload\"\nexclude = [\"*\"]\n", "files: the package installs no files"},
    };
    for (const auto& [files, piece] : cases) {
        std::string message = Refusal(PRODUCT + files);
        EXPECT_NE(message.find(piece), std::string::npos) << files << ": " << message;
    }
}

TEST_F(FilesTest, TheProductMustInstallItsProgram) {
    const std::string TREE = "[files]\nsource = \"payload\"\n";
    struct Case {
        const char* what;
        std::string manifest;
        std::string refusal;  // "" when accepted
    };
    // Two rules are tested, and rows are built so that only one can refuse. With launch_command
    // set no packaged program is needed, so the row that only shows a license must fail for want
    // of files. An entry with directory_only is no file, even when it is named App.exe.
    const std::vector<Case> cases = {
        {"the default name + .exe", PRODUCT + TREE, ""},
        {"named in another case, as Windows finds it", PRODUCT + "main_exe = 'app.EXE'\n" + TREE, ""},
        {"in a folder", PRODUCT + "main_exe = 'lib\\x.dll'\n" + TREE, ""},
        {"a given main_exe not packaged", PRODUCT + "main_exe = 'bin\\App.exe'\n" + TREE,
         "m.toml:5:12: product.main_exe: \"bin\\App.exe\" is installed by no entry"},
        {"the default not packaged", "[product]\nname = \"Other\"\nversion = \"1\"\npublisher = \"P\"\n" + TREE,
         "product.main_exe: is not set, and its default \"Other.exe\" (name + \".exe\") is installed by no entry"},
        {"only a folder of that name", PRODUCT + "[[file]]\nname = 'App.exe'\ndirectory_only = true\n",
         "files: the package installs no files"},
        {"a launch command instead", PRODUCT + "launch_command = 'C:\\x\\run.exe'\n" + TREE + "exclude = [\"*.exe\"]\n",
         ""},
        {"no files at all", PRODUCT, "m.toml: files: the package installs no files"},
        {"a license that is only shown", PRODUCT + "launch_command = 'x.exe'\n[license]\nfile = \"payload/App.pdb\"\n",
         "files: the package installs no files"},
    };
    for (const Case& c : cases) {
        std::string message = Refusal(c.manifest);
        // The empty case needs its own check: find("") succeeds at position 0 of any message, so
        // the other branch would pass a manifest that was wrongly refused.
        if (c.refusal.empty())
            EXPECT_EQ(message, "") << c.what;
        else
            EXPECT_NE(message.find(c.refusal), std::string::npos) << c.what << ": " << message;
    }
}

// Where the fault lies: the value of a key, or the table a missing key belongs in.
TEST_F(FilesTest, RefusalsPointAtTheManifestLineAndColumn) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[product]\nname = \"App\"\nversion = 1\npublisher = \"P\"\n", "m.toml:3:11: product.version:"},
        {"\n\n[product]\nversion = \"1\"\npublisher = \"P\"\n", "m.toml:3:1: product.name:"},
        {PRODUCT + "colour = \"red\"\n", "m.toml:5:10: product.colour: unknown key"},
        {PRODUCT + "[[file]]\nname = 'a'\n[[file]]\nname = 'b'\n", "m.toml:5:1: file[0].source: is required"},
        {PRODUCT + "[package]\nos = [\"95\"]\n", "m.toml:6:6: package.os:"},
    };
    for (const auto& [manifest, piece] : cases) {
        std::string message = Refusal(manifest);
        EXPECT_NE(message.find(piece), std::string::npos) << message;
    }
}

TEST(LicenseText, ReadInItsEncodingAndWrittenInTheCodePage) {
    // These are declared ahead of the table because its rows hold references to them, not copies.
    marrowby::CodePage cp1252(1252), cp932(932), utf8(65001);
    struct Case {
        const char* what;
        std::string raw;
        const marrowby::CodePage& codePage;
        std::string expected;
        bool warned;
    };
    // Literals are split after a byte order mark because a hex escape takes in every hex digit
    // behind it, and C, a and f are such digits. Texts with zero bytes are given their length, or
    // the string would end at the first zero. The last row's E9 opens a three-byte UTF-8 sequence
    // that never follows, so the text is taken as code page bytes, with a warning.
    const Case cases[] = {
        {"ASCII", "Terms\r\n", cp1252, "Terms\r\n", false},
        {"UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC", cp1252, "Caf\xE9 \x80", false},
        {"UTF-8 with a mark",
         "\xEF\xBB\xBF"
         "Caf\xC3\xA9",
         cp1252, "Caf\xE9", false},
        {"UTF-16LE with a mark",
         std::string("\xFF\xFE"
                     "C\0a\0f\0\xE9\0",
                     10),
         cp1252, "Caf\xE9", false},
        {"UTF-16BE with a mark", std::string("\xFE\xFF\0C\0a\0f\0\xE9", 10), cp1252, "Caf\xE9", false},
        {"UTF-8 into a double-byte code page", "\xE8\xA1\xA8", cp932, "\x95\x5C", false},
        {"UTF-8 kept as UTF-8, without its mark", "\xEF\xBB\xBF\xC3\xA9", utf8, "\xC3\xA9", false},
        {"code page bytes already", "Caf\xE9", cp1252, "Caf\xE9", true},
    };
    for (const Case& c : cases) {
        std::string warning;
        marrowby::Bytes text = marrowby::LicenseInCodePage(c.raw, c.codePage, &warning);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.expected) << c.what;
        // Compared in both directions, so a needless warning fails as well as a lacking one.
        EXPECT_EQ(!warning.empty(), c.warned) << c.what << ": " << warning;
    }

    // The first text is valid UTF-8, but code page 1252 has no such character, and the message
    // counts lines from 1. The third is a mark and half a UTF-16 unit. The last holds the E9 byte
    // that passed above with a warning: behind a UTF-8 mark it is refused, since the mark settles
    // the encoding.
    const std::pair<std::string, std::string> refusals[] = {
        {"line one\nline two \xE4\xB8\xAD\n", "line 2: \"\xE4\xB8\xAD\" (U+4E2D) cannot be written in code page 1252"},
        {"\xF0\x9F\x98\x80", "(U+1F600)"},
        {std::string("\xFF\xFE"
                     "a",
                     3),
         "not valid UTF-16"},
        {"\xEF\xBB\xBF\xE9", "not valid UTF-8"},
    };
    for (const auto& [raw, piece] : refusals) {
        std::string warning;
        try {
            marrowby::LicenseInCodePage(raw, cp1252, &warning);
            // Reached only when nothing was thrown; without it an accepted text would pass
            // unnoticed.
            ADD_FAILURE() << piece << ": accepted";
        } catch (const marrowby::Error& e) {
            EXPECT_NE(std::string(e.what()).find(piece), std::string::npos) << e.what();
        }
    }
}

TEST_F(FilesTest, TheLicenseEntryHoldsTheConvertedText) {
    // Four bytes: the mark and one UTF-16LE unit, E9 00. The length is given because the last byte
    // is zero.
    dir_.Write("LICENSE.txt", std::string("\xFF\xFE"
                                          "\xE9\0",
                                          4));
    // LICENSE.txt lies beside payload, not in it, so install_as is what brings it into the
    // package. Its entry is expected first, ahead of the tree's files.
    BuildPlan plan =
        Accept("[files]\nsource = \"payload\"\n", "[license]\nfile = \"LICENSE.txt\"\ninstall_as = \"LICENSE.txt\"\n");
    ASSERT_FALSE(plan.package.entries.empty());
    // UTF-16 in, UTF-8 (the default code page) out.
    EXPECT_EQ(std::get<marrowby::Bytes>(plan.package.entries[0].content), (marrowby::Bytes{0xC3, 0xA9}));

    // [package] comes after [license] in this manifest, so the conversion has to use a code page
    // that is set further down.
    dir_.Write("WIDE.txt", "\xE4\xB8\xAD");
    std::string message = Refusal(PRODUCT + "[files]\nsource = \"payload\"\n[license]\nfile = \"WIDE.txt\"\n" +
                                  "[package]\ncode_page = 1252\n");
    EXPECT_NE(message.find("m.toml:8:8: license.file:"), std::string::npos) << message;
    EXPECT_NE(message.find("U+4E2D"), std::string::npos) << message;

    // Bytes that are no UTF-8 cannot be taken as text of the UTF-8 code page: the
    // installer would refuse the package.
    dir_.Write("LATIN1.txt", "Caf\xE9");
    message = Refusal(PRODUCT + "[files]\nsource = \"payload\"\n[license]\nfile = \"LATIN1.txt\"\n");
    EXPECT_NE(message.find("license.file:"), std::string::npos) << message;
    EXPECT_NE(message.find("code page 65001"), std::string::npos) << message;
}

TEST(SourceDateEpoch, Parsed) {
    // The whole text has to be a number. "17e8" and "1700000000 " below start with digits, so a
    // parser that stopped at the first other character would take them as 17 and 1700000000.
    EXPECT_EQ(marrowby::ParseSourceDateEpoch("1700000000"), 1700000000);
    EXPECT_EQ(marrowby::ParseSourceDateEpoch("0"), 0);
    for (const char* bad : {"", "-1", "17e8", "1700000000 ", "yesterday"})
        EXPECT_THROW(marrowby::ParseSourceDateEpoch(bad), marrowby::Error) << bad;
}

TEST(Compression, LevelFastNormalOrMax) {
    ScratchDir dir;
    // The product is named "N", so N.exe has to be packaged for the manifest to be accepted.
    dir.Write("payload/N.exe", "MZ");
    const std::string base =
        "[files]\nsource = \"payload\"\n[product]\nname = \"N\"\nversion = \"1\"\npublisher = \"P\"\n";
    // Without a [compression] table the preset is the normal one. This also proves that base is
    // accepted by itself, so the refusals at the end come from the level.
    EXPECT_EQ(marrowby::ParseManifest(base, dir.path(), "m").lzma.preset, marrowby::PRESET_NORMAL);
    const std::pair<const char*, uint32_t> levels[] = {
        {"fast", marrowby::PRESET_FAST}, {"normal", marrowby::PRESET_NORMAL}, {"max", marrowby::PRESET_MAX}};
    for (auto [name, preset] : levels)
        EXPECT_EQ(
            marrowby::ParseManifest(base + "[compression]\nlevel = \"" + name + "\"\n", dir.path(), "m").lzma.preset,
            preset)
            << name;
    // A level is one of the three words: a number is refused as well as an unknown word.
    EXPECT_THROW(marrowby::ParseManifest(base + "[compression]\nlevel = 9\n", dir.path(), "m"), marrowby::Error);
    EXPECT_THROW(marrowby::ParseManifest(base + "[compression]\nlevel = \"best\"\n", dir.path(), "m"), marrowby::Error);
}

}  // namespace
}  // namespace builder_test
