// The manifest reader: what it accepts and, above all, what it refuses and how it
// says so. Every refusal must name the manifest key and the limit.
#include <gtest/gtest.h>

#include "builder_fixture.h"
#include "base/error.h"
#include "manifest/manifest.h"
#include "base/names.h"

namespace builder_test {
namespace {

using marrowby::BuildPlan;
using marrowby::Error;
using marrowby::ParseManifest;

// A valid product as it stands: its tree holds its program, Hello.exe. Whatever a case
// appends lands in [product] or in tables of its own.
const std::string FILES = "[files]\nsource = \"payload\"\n";
// The text ends inside [product], so a bare key appended to it becomes a product key. It is six
// lines long, which is why the syntax error case, whose fault is on the line after it, expects
// "m.toml:7:". FILES has to be defined above it, as constants of one source file are initialised
// from top to bottom.
const std::string PRODUCT = FILES + "[product]\nname = \"Hello\"\nversion = \"1.0\"\npublisher = \"Example Ltd\"\n";
// The same product without the tree; it starts an explicit launch command, so that it
// needs no main program among what a case adds.
const std::string BARE =
    "[product]\nname = \"Hello\"\nversion = \"1.0\"\npublisher = \"Example Ltd\"\nlaunch_command = 'C:\\x.exe'\n";

// One row of a refusal table, run by ExpectRefused.
struct RefusalCase {
    // Printed in front of a failed check; the loops go on after a failure, so this label is what
    // tells the rows apart.
    const char* what;
    // A complete TOML text, mostly one of the constants above with the faulty part appended.
    std::string manifest;
    // Matched as plain, case-sensitive substrings in any order, so a row can ask for the key and
    // the number without fixing the whole sentence.
    std::vector<std::string> expected;  // pieces the message must contain
};

// GoogleTest builds a new fixture object for each TEST_F, so each test starts from its own dir_
// and adds the files its manifests name before parsing them.
class ManifestTest : public testing::Test {
  protected:
    // Matches both FILES, whose tree is "payload", and the product name Hello, whose program is
    // Hello.exe. The member dir_ is already constructed when this body runs, although it is
    // declared last.
    ManifestTest() { dir_.Write("payload/Hello.exe", "MZ"); }

    // The message of the refusal, or "" when the manifest is accepted.
    std::string Refusal(const std::string& manifest) {
        // Only marrowby::Error counts as a refusal. An exception of another type leaves this
        // function and fails the running test, so a crash in the reader cannot pass for a proper
        // message.
        try {
            // The plan is thrown away, as only the outcome matters here. The last argument is the
            // name that messages begin with, hence the "m.toml:" pieces in the tables.
            ParseManifest(manifest, dir_.path(), "m.toml");
            return "";
        } catch (const Error& e) {
            // The text is copied into the returned string before the exception object goes away.
            return e.what();
        }
    }
    // Every case refused, its message holding every expected piece.
    void ExpectRefused(const std::vector<RefusalCase>& cases) {
        // The checks inside are EXPECT, not ASSERT, so one wrong row does not hide the results of
        // the rows after it.
        for (const RefusalCase& c : cases) {
            std::string message = Refusal(c.manifest);
            // An empty message means acceptance. Such a row then also fails once for each expected
            // piece: with two pieces, an accepted manifest reports three failures.
            EXPECT_FALSE(message.empty()) << c.what << ": accepted";
            // Searches the message of this row only; the failure text quotes the message in full,
            // so a changed wording can be read off the test output.
            for (const std::string& piece : c.expected)
                EXPECT_NE(message.find(piece), std::string::npos)
                    << c.what << ": \"" << message << "\" lacks \"" << piece << "\"";
        }
    }
    // Nothing is caught here: if the manifest is refused, the Error ends the test as a failure.
    // Use Refusal where the reason should be compared.
    BuildPlan Accept(const std::string& manifest) { return ParseManifest(manifest, dir_.path(), "m.toml"); }

    // Its path is the base folder handed to the reader, so "payload" or "a.txt" in a manifest
    // means a file written through this member.
    ScratchDir dir_;
};

// The count is in units, not bytes. Repeat("\U0001F600", 38) gives 38 characters, which are 152
// bytes of UTF-8 but 76 UTF-16 units, one more than a product name may have.
std::string Repeat(const std::string& unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// A product of the given name and version; it starts an explicit launch command, as its
// program is Hello.exe whatever the name.
std::string Product(const std::string& name, const std::string& version, const std::string& extra = "") {
    // Name and version go into double-quoted TOML strings, where a backslash is an escape, so a
    // caller wanting A\B must pass "A\\\\B" in C++. The extra text follows directly in [product]
    // and must not set launch_command again, as TOML forbids a repeated key.
    return FILES + "[product]\nname = \"" + name + "\"\nversion = \"" + version +
           "\"\npublisher = \"P\"\nlaunch_command = 'C:\\x.exe'\n" + extra;
}

// Distinct LANGIDs Windows knows, as many as asked for.
std::vector<uint16_t> KnownLangIds(size_t count) {
    // Filled in ascending order, each candidate tried once, which is what makes the result free of
    // duplicates.
    std::vector<uint16_t> ids;
    // The counter is 32 bits wide on purpose of the end test: a uint16_t would wrap from 0xFFFF to
    // 0 and never exceed the bound. The search starts at 1, so 0 is never returned.
    for (uint32_t id = 1; ids.size() < count && id <= 0xFFFF; ++id)
        if (marrowby::IsKnownLangId(static_cast<uint16_t>(id))) ids.push_back(static_cast<uint16_t>(id));
    // Shorter than asked for if the 16-bit range runs out of known ids; a caller that needs an
    // exact number, such as the 256-language row, depends on there being enough.
    return ids;
}

// Real, distinct ids let the 256-language row reach the limit on the number of languages, with no
// single entry at fault.
std::string Languages(const std::vector<uint16_t>& ids) {
    std::string tables;
    // Each [[language]] header opens a new array element, so the tables can simply be joined. The
    // id is written in decimal, which TOML reads as the same integer as the hexadecimal form used
    // elsewhere.
    for (uint16_t id : ids) tables += "[[language]]\nlangid = " + std::to_string(id) + "\n";
    return tables;
}

// The wording lines become slots of the first and only language, so faults in them are reported
// under "language[0].strings." and the slot's name.
std::string Strings(const std::string& lines) {
    // In TOML, [language.strings] belongs to the latest [[language]] element, so the order of
    // these headers matters.
    return PRODUCT + "[[language]]\nlangid = 0x0409\n[language.strings]\n" + lines + "\n";
}

// Each row breaks one rule at its edge where it can; AcceptsTextsRightAtTheirLimits holds several
// of the matching values that just fit.
TEST_F(ManifestTest, RefusesWithTheKeyAndTheLimit) {
    // The [[file]] rows use it as a source that exists, so that they fail for the name or mask
    // under test and not for the source. One row also names it as the files tree, to show that a
    // file is no folder.
    dir_.Write("a.txt", "a");
    // Slot lengths are counted after %s is filled in. With "Hello" (5 units), 251 + 5 = 256 for
    // the subtitle, 123 + 5 = 128 for the launch label and 507 + 5 = 512 for the running prompt.
    // The window title takes 9 units, the length of "Hello 1.0", so 251 + 9 = 260. The folder
    // question allows for a path of 259: 253 + 259 = 512.
    const std::vector<RefusalCase> cases = {
        {"no name",
         FILES + "[product]\nversion = \"1\"\npublisher = \"P\"\n",
         {"m.toml:", "product.name:", "required"}},
        {"no version", FILES + "[product]\nname = \"N\"\npublisher = \"P\"\n", {"product.version:", "required"}},
        {"no publisher", FILES + "[product]\nname = \"N\"\nversion = \"1\"\n", {"product.publisher:", "required"}},
        {"empty name", Product("", "1"), {"product.name:", "required"}},
        {"76-unit name", Product(Repeat("n", 76), "1"), {"product.name:", "76", "at most 75"}},
        {"name of 38 characters outside the BMP is 76 units",
         Product(Repeat("\U0001F600", 38), "1"),
         {"product.name:", "76 UTF-16 units"}},
        {"a 32-unit version, longer than an update reads back",
         Product("N", Repeat("v", 32)),
         {"product.version:", "32 UTF-16 units", "at most 31"}},
        {"two %s in a formatted slot",
         Strings("launch = \"%s %s\""),
         {"language[0].strings.launch:", "more than one %s"}},
        {"a stray conversion in a formatted slot",
         Strings("app_running = \"%d is running\""),
         {"language[0].strings.app_running:", "%%"}},
        {"a trailing percent sign in a formatted slot",
         Strings("window_title = \"Setup 100%\""),
         {"language[0].strings.window_title:", "percent sign"}},
        {"a subtitle of 256 units with the name",
         Strings("dest_subtitle = \"" + Repeat("x", 251) + "%s\""),
         {"language[0].strings.dest_subtitle:", "256", "at most 255"}},
        {"a subtitle without %s is still bounded",
         Strings("finish_subtitle = \"" + Repeat("x", 256) + "\""),
         {"language[0].strings.finish_subtitle:", "at most 255"}},
        {"a launch label of 128 units",
         Strings("launch = \"" + Repeat("x", 123) + "%s\""),
         {"language[0].strings.launch:", "at most 127"}},
        {"a window title of 260 units with the product title",
         Strings("window_title = \"" + Repeat("x", 251) + "%s\""),
         {"language[0].strings.window_title:", "260", "at most 259"}},
        {"a folder question that a 259-unit path overflows",
         Strings("folder_exists = \"" + Repeat("x", 253) + "%s\""),
         {"language[0].strings.folder_exists:", "512", "at most 511"}},
        {"an app-running prompt of 512 units",
         Strings("app_running = \"" + Repeat("x", 507) + "%s\""),
         {"language[0].strings.app_running:", "at most 511"}},
        {"an unknown slot", Strings("nxt = \"Next\""), {"language[0].strings.nxt:", "unknown key"}},
        {"a language without langid", PRODUCT + "[[language]]\nname = \"X\"\n", {"language[0].langid:", "required"}},
        {"a langid above 16 bits", PRODUCT + "[[language]]\nlangid = 0x10000\n", {"language[0].langid:", "65535"}},
        {"256 languages", PRODUCT + Languages(KnownLangIds(256)), {"language:", "256", "at most 255"}},
        {"config_args: a string before the integer",
         Product("N", "1", "config_args = \"/v %s\"\n"),
         {"product.config_args:", "before an integer conversion"}},
        {"config_args: two integers",
         Product("N", "1", "config_args = \"%d %u\"\n"),
         {"product.config_args:", "second integer"}},
        {"config_args: a character conversion",
         Product("N", "1", "config_args = \"%d %c\"\n"),
         {"product.config_args:", "\"%c\" is not allowed"}},
        {"config_args: an ANSI string conversion",
         Product("N", "1", "config_args = \"%d %hs\"\n"),
         {"product.config_args:", "\"%hs\""}},
        {"config_args: a third conversion",
         Product("N", "1", "config_args = \"%d %s %s\"\n"),
         {"product.config_args:", "second string"}},
        // Flags out of the formatter's order end the conversion early: %s would read the handle.
        {"config_args: flags out of order",
         Product("N", "1", "config_args = \"%0-5d %s\"\n"),
         {"product.config_args:", "\"%0-\" is not allowed"}},
        {"config_args: a trailing percent sign",
         Product("N", "1", "config_args = \"/p 100%\"\n"),
         {"product.config_args:", "not allowed"}},
        {"main_exe with a drive", Product("N", "1", "main_exe = 'C:\\x.exe'\n"), {"product.main_exe:", "drive"}},
        {"a NUL in a setting", Product("N", "1", "window_class = \"a\\u0000b\"\n"), {"product.window_class:", "NUL"}},
        {"a setting of the wrong type",
         "[product]\nname = \"N\"\nversion = 1\npublisher = \"P\"\n",
         {"product.version:", "must be a string"}},
        {"an unknown product key", PRODUCT + "nmae = \"x\"\n", {"product.nmae:", "unknown key"}},
        {"an unknown table", PRODUCT + "[extras]\n", {"m.toml:", "extras:", "unknown key"}},
        {"an unknown install key", PRODUCT + "[install]\nsilent = true\n", {"install.silent:", "unknown key"}},
        {"unattended as text", PRODUCT + "[install]\nunattended = \"yes\"\n", {"install.unattended:", "true or false"}},
        {"a TOML syntax error", PRODUCT + "name = \n", {"m.toml:7:"}},
        {"an unknown OS name", PRODUCT + "[package]\nos = [\"95\"]\n", {"package.os:", "\"xp\""}},
        {"an empty OS list", PRODUCT + "[package]\nos = []\n", {"package.os:", "empty"}},
        {"os and os_mask together", PRODUCT + "[package]\nos = [\"xp\"]\nos_mask = 2\n", {"package.os:", "not both"}},
        {"an unknown code page", PRODUCT + "[package]\ncode_page = 99999\n", {"package.code_page:", "99999"}},
        {"lc + lp above 4", PRODUCT + "[compression]\nlc = 4\nlp = 1\n", {"compression.lc:", "at most 4"}},
        {"a dictionary cap of 0",
         PRODUCT + "[compression]\ndictionary_mib = 0\n",
         {"compression.dictionary_mib:", "1..1536"}},
        {"a dictionary cap beyond liblzma's",
         PRODUCT + "[compression]\ndictionary_mib = 1537\n",
         {"compression.dictionary_mib:", "1537", "1..1536"}},
        {"a negative dictionary cap",
         PRODUCT + "[compression]\ndictionary_mib = -64\n",
         {"compression.dictionary_mib:", "1..1536"}},
        {"a dictionary cap in bytes",
         PRODUCT + "[compression]\ndictionary_mib = 268435456\n",
         {"compression.dictionary_mib:", "1..1536"}},
        {"a dictionary cap as text",
         PRODUCT + "[compression]\ndictionary_mib = \"256\"\n",
         {"compression.dictionary_mib:", "integer"}},
        {"a fractional dictionary cap",
         PRODUCT + "[compression]\ndictionary_mib = 1.5\n",
         {"compression.dictionary_mib:", "integer"}},
        {"a name leaving the folder",
         PRODUCT + "[[file]]\nname = '..\\evil.exe'\nsource = \"a.txt\"\n",
         {"file[0].name:", "\"..\""}},
        {"a '.' component", PRODUCT + "[[file]]\nname = 'a\\.\\b'\nsource = \"a.txt\"\n", {"file[0].name:", "\".\""}},
        {"two backslashes in a row",
         PRODUCT + "[[file]]\nname = 'a\\\\b'\nsource = \"a.txt\"\n",
         {"file[0].name:", "empty component"}},
        {"a trailing backslash on a file",
         PRODUCT + "[[file]]\nname = 'a\\'\nsource = \"a.txt\"\n",
         {"file[0].name:", "empty component"}},
        {"a drive", PRODUCT + "[[file]]\nname = 'C:x.txt'\nsource = \"a.txt\"\n", {"file[0].name:", "drive"}},
        {"a colon", PRODUCT + "[[file]]\nname = 'a.txt:stream'\nsource = \"a.txt\"\n", {"file[0].name:", "colon"}},
        {"a leading backslash",
         PRODUCT + "[[file]]\nname = '\\a.txt'\nsource = \"a.txt\"\n",
         {"file[0].name:", "starts with a backslash"}},
        {"a forward slash",
         PRODUCT + "[[file]]\nname = 'bin/a.txt'\nsource = \"a.txt\"\n",
         {"file[0].name:", "forward slash"}},
        {"an empty name", PRODUCT + "[[file]]\nname = ''\nsource = \"a.txt\"\n", {"file[0].name:", "empty"}},
        {"a name outside the code page",
         PRODUCT + "[package]\ncode_page = 1252\n[[file]]\nname = '\u0142.txt'\nsource = \"a.txt\"\n",
         {"file[0].name:", "code page 1252"}},
        {"a file entry without source", PRODUCT + "[[file]]\nname = 'x.txt'\n", {"file[0].source:", "required"}},
        {"a missing source file",
         PRODUCT + "[[file]]\nname = 'x.txt'\nsource = \"nope.txt\"\n",
         {"file[0].source:", "nope.txt does not exist"}},
        {"a folder as a source",
         PRODUCT + "[[file]]\nname = 'x.txt'\nsource = \"payload\"\n",
         {"file[0].source:", "payload is a folder, not a file"}},
        {"a directory-only entry with contents",
         PRODUCT + "[[file]]\nname = 'x'\nsource = \"a.txt\"\ndirectory_only = true\n",
         {"file[0].source:", "directory-only"}},
        {"an architecture mask above 4 bits",
         PRODUCT + "[[file]]\nname = 'x'\nsource = \"a.txt\"\narch_mask = 16\n",
         {"file[0].arch_mask:", "0..15"}},
        {"an unknown architecture",
         PRODUCT + "[[file]]\nname = 'x'\nsource = \"a.txt\"\narch = [\"mips\"]\n",
         {"file[0].arch:", "\"x64\""}},
        {"a missing license file", PRODUCT + "[license]\nfile = \"LICENSE\"\n", {"license.file:", "does not exist"}},
        {"a missing files tree", BARE + "[files]\nsource = \"nowhere\"\n", {"files.source:", "does not exist"}},
        {"a file as the files tree",
         BARE + "[files]\nsource = \"a.txt\"\n",
         {"files.source:", "is a file, not a folder"}},
    };
    ExpectRefused(cases);
}

// What Windows would break: names that land on one file of one machine, names it opens
// as devices, product names that cannot name a folder or a registry key, settings the
// installer has no room for, masks that select no Windows version, code pages it
// cannot decode.
TEST_F(ManifestTest, RefusesWhatBreaksOnWindows) {
    // Source for the entries made by the helper below; they may all share it, since the clashes
    // tested are between installed names.
    dir_.Write("a.txt", "a");
    // The name goes into a single-quoted TOML string, which takes backslashes literally, so
    // file("bin\\nul") means bin\nul. The extra lines stay in the same [[file]] table, and joined
    // calls are numbered file[0], file[1] and so on.
    auto file = [](const std::string& name, const std::string& extra = "") {
        return "[[file]]\nname = '" + name + "'\nsource = \"a.txt\"\n" + extra;
    };
    const std::vector<RefusalCase> cases = {
        {"two names equal but for case",
         BARE + file("a.txt") + file("A.TXT"),
         {"file[1].name:", "same name", "file[0].name"}},
        {"Cyrillic names equal but for case",
         BARE + file("Файл.txt") + file("фАЙЛ.txt"),
         {"file[1].name:", "same name"}},
        {"Greek names equal but for case", BARE + file("Ωμέγα") + file("ωΜΈΓΑ"), {"file[1].name:", "same name"}},
        {"Latin-1 names equal but for case", BARE + file("Café") + file("CAFÉ"), {"file[1].name:", "same name"}},
        {"a tree file and a file entry equal but for case",
         PRODUCT + file("sub\\x.txt") + file("SUB\\X.TXT"),
         {"file[1].name:", "same name"}},
#ifndef _WIN32  // Windows' file systems hold no such twins
        {"two tree files equal but for case", BARE + "[files]\nsource = 'twins'\n", {"files.source:", "same name"}},
#endif
        {"overlapping architecture masks",
         BARE + file("t.exe", "arch = ['x86', 'x64']\n") + file("T.exe", "arch = ['x64']\n"),
         {"file[1].name:", "same name"}},
        {"every architecture against one",
         BARE + file("t.exe") + file("t.exe", "arch = ['arm64']\n"),
         {"file[1].name:", "same name"}},
        {"overlapping OS masks",
         BARE + file("t.exe", "os = ['xp', '7']\n") + file("t.exe", "os = ['7']\n"),
         {"file[1].name:", "same name"}},
        {"a file where a folder is needed", BARE + file("x") + file("X\\y"), {"file[1].name:", "needs a folder"}},
        {"a directory entry of a file's name",
         BARE + file("x") + "[[file]]\nname = 'X'\ndirectory_only = true\n",
         {"file[1].name:", "same name"}},
        {"a device name", BARE + file("bin\\nul"), {"file[0].name:", "device"}},
        {"a device name with an extension", BARE + file("COM1.txt"), {"file[0].name:", "device"}},
        {"a product name with a slash", Product("A/B", "1"), {"product.name:", "\"/\"", "folder"}},
        {"a product name with a backslash", Product("A\\\\B", "1"), {"product.name:", "\"\\\""}},
        {"a product name with a colon", Product("A:B", "1"), {"product.name:", "\":\""}},
        {"a product name with a question mark", Product("Why?", "1"), {"product.name:", "\"?\""}},
        {"a product name with a control character", Product("A\\tB", "1"), {"product.name:", "control character"}},
        {"a main program longer than a path below C:\\",
         Product("N", "1", "main_exe = '" + Repeat("m", 257) + "'\n"),
         {"product.main_exe:", "257", "at most 256"}},
        {"a default folder longer than a path",
         Product("N", "1", "default_dir = '" + Repeat("d", 260) + "'\n"),
         {"product.default_dir:", "260", "at most 259"}},
        {"a launch command longer than its buffer",
         PRODUCT + "launch_command = '" + Repeat("c", 388) + "'\n",
         {"product.launch_command:", "388", "at most 387"}},
        // "C:\m.exe" quoted, a space: 11 units; 256 more fill the 268-unit command with its terminator.
        {"uninstall arguments the command cannot hold",
         Product("N", "1", "main_exe = 'm.exe'\nuninstall_args = '" + Repeat("u", 257) + "'\n"),
         {"product.uninstall_args:", "257", "at most 256"}},
        {"a package OS mask of unknown bits only",
         PRODUCT + "[package]\nos_mask = 0x80\n",
         {"package.os_mask:", "0x0080", "selects no Windows version"}},
        {"an entry OS mask of unknown bits only",
         BARE + file("t.exe", "os_mask = 0x100\n"),
         {"file[0].os_mask:", "selects no Windows version"}},
        {"UTF-16 as the code page",
         PRODUCT + "[package]\ncode_page = 1200\n",
         {"package.code_page:", "1200", "UTF-16"}},
        {"UTF-16BE as the code page", PRODUCT + "[package]\ncode_page = 1201\n", {"package.code_page:", "1201"}},
        {"UTF-32 as the code page", PRODUCT + "[package]\ncode_page = 12000\n", {"package.code_page:", "12000"}},
        {"UTF-32BE as the code page", PRODUCT + "[package]\ncode_page = 12001\n", {"package.code_page:", "12001"}},
        {"UTF-7 as the code page", PRODUCT + "[package]\ncode_page = 65000\n", {"package.code_page:", "UTF-7"}},
        {"the symbol code page", PRODUCT + "[package]\ncode_page = 42\n", {"package.code_page:", "symbol"}},
        {"the OEM code page alias", PRODUCT + "[package]\ncode_page = 1\n", {"package.code_page:", "1 stands for"}},
        {"the Mac code page alias", PRODUCT + "[package]\ncode_page = 2\n", {"package.code_page:", "2 stands for"}},
        {"the thread code page alias", PRODUCT + "[package]\ncode_page = 3\n", {"package.code_page:", "3 stands for"}},
    };
    // Written after the table is built but before it is run, which is enough, as the rows hold
    // only text and the tree is read during parsing.
    dir_.Write("twins/Hello.exe", "MZ");
    dir_.Write("twins/readme.txt", "a");
    // On a case-sensitive file system this is a second file beside readme.txt, and the pair is
    // what the twins row needs.
    dir_.Write("twins/README.TXT", "b");
    ExpectRefused(cases);
}

// The counterpart of the clash rows above: names may repeat, or look alike, as long as no single
// machine would get two files at one path.
TEST_F(ManifestTest, OneNamePerHostStaysAllowed) {
    dir_.Write("a.txt", "a");
    auto file = [](const std::string& name, const std::string& extra = "") {
        return "[[file]]\nname = '" + name + "'\nsource = \"a.txt\"\n" + extra;
    };
    // Masks with no bit in common keep equal names apart. The name straße keeps its six letters
    // when folded and so differs from the seven of STRASSE. A directory entry may name a folder
    // that another entry's path needs anyway, and COM10 is not among the device names, which stop
    // at COM9.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"one name per architecture", BARE + file("t.exe", "arch = ['x86']\n") + file("T.EXE", "arch = ['x64']\n") +
                                          file("t.exe", "arch = ['arm64']\n")},
        {"one name per Windows version", BARE + file("t.exe", "os = ['xp']\n") + file("t.exe", "os = ['7', '10']\n")},
        {"different names that fold apart", BARE + file("straße") + file("STRASSE")},
        {"a folder made twice", BARE + "[[file]]\nname = 'd'\ndirectory_only = true\n" + file("D\\x")},
        {"a name like a device's but longer", BARE + file("console.txt") + file("COM10")},
    };
    // Comparing with "" instead of testing for emptiness makes a failure print the refusal itself.
    for (const auto& [what, manifest] : cases) EXPECT_EQ(Refusal(manifest), "") << what;

    // A [[file]] table changes the tree's entry whatever the case, under its own spelling.
    BuildPlan plan = Accept(PRODUCT + "[[file]]\nname = 'HELLO.exe'\nreplace_in_use = true\n");
    // One entry, not two, shows that the table was merged with Hello.exe from the tree. That is
    // also why it needs no source, which an entry naming no tree file must give. ASSERT protects
    // the indexing below.
    ASSERT_EQ(plan.package.entries.size(), 1u);
    EXPECT_EQ(plan.package.entries[0].name, "HELLO.exe");
    // Compared as a whole, so a stray second flag would fail too.
    EXPECT_EQ(plan.package.entries[0].flags, FE_REPLACE_IN_USE);
}

// Two values come out of one setting: the code page stored in the package and the one used to
// encode its text. They differ only for 0 among these rows.
TEST_F(ManifestTest, TheCodePageGoesIntoTheHeader) {
    // Without a setting, both are 65001, UTF-8. With 932, both are 932. With 0, the header keeps 0
    // while the text is encoded in 1252. The aliases 1, 2 and 3 are refused in
    // RefusesWhatBreaksOnWindows, but 0 is accepted.
    const std::pair<std::string, uint16_t> cases[] = {
        {"", 65001}, {"[package]\ncode_page = 932\n", 932}, {"[package]\ncode_page = 0\n", 0}};
    for (const auto& [table, header] : cases) {
        BuildPlan plan = Accept(PRODUCT + table);
        EXPECT_EQ(plan.package.codePage, header) << table;
        EXPECT_EQ(plan.textCodePage, header ? header : 1252u) << table;  // 0: written as for a Western machine
    }
}

// The warning predicts a registry key made from the low byte of each UTF-16 unit of the name.
// Names within Latin-1 lose nothing that way, so é (0x00E9) gives no warning.
TEST_F(ManifestTest, ProductNamesAboveLatin1AreWarnedAboutWithTheirKey) {
    // Ends in a backslash, so the expected key name follows it directly. It is only searched for
    // in the warning text; no registry is read.
    const std::string root = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const struct {
        const char* name;
        std::string key;  // empty: no warning
    } cases[] = {
        {"Caf\u00e9", ""},
        {"\u041f\u0440\u043e", root + "\\x1F@>"},  // the low bytes 0x1F 0x40 0x3E
        {"A\u4e00", root + "A_"},                  // a zero low byte becomes '_'
        {"Adv\u015cKey", root + "Adv_Key"},        // so does a backslash (0x5C)
    };
    for (const auto& c : cases) {
        BuildPlan plan = Accept(Product(c.name, "1"));
        // A row without a key wants no warnings at all, and must skip the checks below, which
        // demand exactly one.
        if (c.key.empty()) {
            EXPECT_TRUE(plan.warnings.empty()) << c.name;
            continue;
        }
        // Stops the whole test, not just this row, as the lines below read warnings[0].
        ASSERT_EQ(plan.warnings.size(), 1u) << c.name;
        EXPECT_NE(plan.warnings[0].find("product.name:"), std::string::npos) << plan.warnings[0];
        EXPECT_NE(plan.warnings[0].find(c.key), std::string::npos) << plan.warnings[0];
    }
}

// Guards against limits that are one too strict, where the refusal tables guard against limits one
// too loose.
TEST_F(ManifestTest, AcceptsTextsRightAtTheirLimits) {
    // The subtitle comes to 250 + 5 = 255 units with "Hello", and the folder question to 252 + 259
    // = 511. The config_args rows also fix the accepted flag order, as "%-08X" passes while
    // "%0-5d" is refused, and the string type, as %ls passes while %hs is refused.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"75-unit name", Product(Repeat("n", 75), "1")},
        {"75-unit name and 31-unit version", Product(Repeat("n", 75), Repeat("v", 31))},
        {"a subtitle of 255 units with the name", Strings("dest_subtitle = \"" + Repeat("x", 250) + "%s\"")},
        {"%% in a formatted slot, no %s", Strings("launch = \"Start 100%% now\"")},
        {"any percent sign in an unformatted slot", Strings("next = \"100% %d %s >\"")},
        {"a folder question that a 259-unit path fills exactly",
         Strings("folder_exists = \"" + Repeat("x", 252) + "%s\"")},
        {"config_args with both conversions", Product("N", "1", "config_args = \"/config %d %s\"\n")},
        {"config_args with flags, width and %ls", Product("N", "1", "config_args = \"%-08X \\\"%ls\\\" 100%%\"\n")},
        {"config_args with an integer only", Product("N", "1", "config_args = \"/hwnd=%u\"\n")},
        {"config_args without conversions", Product("N", "1", "config_args = \"/quiet\"\n")},
        {"relative main_exe", Product("N", "1", "main_exe = 'bin\\n.exe'\n")},
    };
    // The plan itself is not looked at; these rows only prove that nothing is refused.
    for (const auto& [what, manifest] : cases) EXPECT_EQ(Refusal(manifest), "") << what;
}

// The manifest counts in mebibytes, the plan in bytes, and this pins the conversion as well as the
// default.
TEST_F(ManifestTest, DictionaryCapInMebibytes) {
    // Shifting by 20 multiplies by 1,048,576. The default of 256 gives 268,435,456 bytes, the very
    // number that is refused when written as dictionary_mib. The largest setting gives
    // 1,610,612,736, which still fits the 32-bit field.
    const std::pair<std::string, uint32_t> cases[] = {
        {"", 256u << 20},
        {"[compression]\ndictionary_mib = 1\n", 1u << 20},
        {"[compression]\ndictionary_mib = 100\n", 100u << 20},
        {"[compression]\ndictionary_mib = 1536\n", 1536u << 20},
    };
    for (const auto& [table, cap] : cases) EXPECT_EQ(Accept(PRODUCT + table).lzma.dictionaryCap, cap) << table;
}

// The reader has to gather faults in the texts and throw once; if it threw at the first, two of
// the three searches would fail.
TEST_F(ManifestTest, ReportsEveryTextFaultAtOnce) {
    // Three faults in one text: a name of 80 units against a limit of 75, no version and no
    // publisher.
    std::string message = Refusal("[product]\nname = \"" + Repeat("n", 80) + "\"\n");
    EXPECT_NE(message.find("product.name:"), std::string::npos);
    EXPECT_NE(message.find("product.version:"), std::string::npos);
    EXPECT_NE(message.find("product.publisher:"), std::string::npos);
}

// Manifests are UTF-8, but entry names are stored as bytes of the package's code page, and this
// compares those bytes.
TEST_F(ManifestTest, FileNamesGoIntoTheCodePage) {
    dir_.Write("a.txt", "a");
    // The name is the manifest's spelling; ansi is the exact byte string expected in the entry.
    struct Case {
        uint32_t codePage;
        const char* name;
        std::string ansi;
    };
    // The é takes two bytes in UTF-8 and one, 0xE9, in 1252. The ł exists in 1250 as 0xB3 but not
    // in 1252, where the refusal table expects an error. A C++ hex escape takes in every hex digit
    // after it, so these rely on the dot to end it.
    const Case cases[] = {
        {1252, "caf\u00e9.txt", "caf\xE9.txt"},
        {1250, "\u0142.txt", "\xB3.txt"},
        {932, "\u8868.txt", "\x95\x5C.txt"},  // a trail byte equal to a backslash stays one character
    };
    for (const Case& c : cases) {
        BuildPlan plan = Accept(BARE + "[package]\ncode_page = " + std::to_string(c.codePage) + "\n[[file]]\nname = '" +
                                c.name + "'\nsource = \"a.txt\"\n");
        // BARE brings no files tree, so the single [[file]] is the only entry and index 0 must be
        // it.
        ASSERT_EQ(plan.package.entries.size(), 1u);
        EXPECT_EQ(plan.package.entries[0].name, c.ansi) << c.codePage;
    }
}

// Names found on disk pass through the same kind of checks as names written in [[file]] tables.
TEST_F(ManifestTest, TreeNamesAreChecked) {
    dir_.Write("payload/bad:name.txt", "x");
    std::string message = Refusal(PRODUCT);
    // A tree file has no manifest key of its own, so the fault is reported under the key that
    // brought in the tree.
    EXPECT_NE(message.find("files.source:"), std::string::npos) << message;
    EXPECT_NE(message.find("colon"), std::string::npos) << message;

#ifndef _WIN32  // a name that only Linux can hold
    // A separate folder is needed because dir_ already holds the name with the colon, whose
    // refusal would mix with this one.
    ScratchDir other;
    other.Write("payload/a\\b.txt", "x");  // one Linux name that Windows would split in two
    try {
        // Called directly, as Refusal and Accept are tied to dir_.
        ParseManifest(PRODUCT, other.path(), "m.toml");
        // Without this line, a reader that accepted the name would throw nothing and the block
        // would pass unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("backslash"), std::string::npos) << e.what();
    }
#endif
}

// With install_as the license becomes an installed file, so its name is subject to the same clash
// rule as the others.
TEST_F(ManifestTest, LicenseInstallAsMustNotCollide) {
    dir_.Write("LICENSE.txt", "terms");
    // Puts a file of the same name into the tree; the license beside the manifest is not part of
    // the tree and would not clash by itself.
    dir_.Write("payload/LICENSE.txt", "other terms");
    std::string message = Refusal(PRODUCT + "[license]\nfile = \"LICENSE.txt\"\ninstall_as = \"LICENSE.txt\"\n");
    // Both sides of the clash must be named, so that the reader of the message can choose which to
    // rename.
    EXPECT_NE(message.find("license.install_as:"), std::string::npos) << message;
    EXPECT_NE(message.find("files.source"), std::string::npos) << message;
    // Shown only, the license may share its name with an installed file.
    EXPECT_EQ(Refusal(PRODUCT + "[license]\nfile = \"LICENSE.txt\"\n"), "");
}

}  // namespace
}  // namespace builder_test

namespace builder_test {
namespace {

// [uninstall] builtin: the remover and its data become the last two entries; the
// uninstall arguments and a package file at either name are refused.
TEST_F(ManifestTest, TheBuiltinRemoverJoinsTheEntriesAtNamesOfItsOwn) {
    // The tree gives Hello.exe and the remover two more entries, three in all, which is the least
    // the check below allows.
    BuildPlan plan = Accept(PRODUCT + "[uninstall]\nbuiltin = true\n");
    EXPECT_TRUE(plan.builtinRemover);
    // A reference into plan, used again further down for its size, so plan has to stay alive and
    // unchanged.
    const auto& entries = plan.package.entries;
    // Must stop the test when it fails: size() is unsigned, and size() - 2 on a shorter list would
    // wrap to a huge index.
    ASSERT_GE(entries.size(), 3u);
    // The order is part of the check: the program comes second to last and carries the uninstaller
    // flag, while its data comes last with no flags.
    EXPECT_EQ(entries[entries.size() - 2].name, "uninstall.exe");
    EXPECT_EQ(entries[entries.size() - 2].flags, FE_UNINSTALLER);
    EXPECT_EQ(entries.back().name, "uninstall.dat");
    EXPECT_EQ(entries.back().flags, 0u);
    BuildPlan without = Accept(PRODUCT + "[uninstall]\nbuiltin = false\n");
    EXPECT_FALSE(without.builtinRemover);
    // Compares with the same product without the remover, so exactly two entries are added
    // whatever the tree holds.
    EXPECT_EQ(without.package.entries.size(), entries.size() - 2);
    // Compared with a UTF-16 literal, the form in which the plan keeps the arguments.
    EXPECT_EQ(Accept(PRODUCT + "[uninstall]\nbuiltin = true\nmain_args = \"/cleanup now\"\n").removerMainArgs,
              u"/cleanup now");

    // Has to come after the accepted manifests above: from here on the payload tree holds a file
    // at the remover's name, equal but for case, and PRODUCT with builtin = true is refused.
    dir_.Write("payload/Uninstall.EXE", "MZ");
    // Lies outside payload, so it enters a package only through the [[file]] table that names it.
    // That row builds on BARE, which keeps Uninstall.EXE out of it.
    dir_.Write("other/uninstall.dat", "x");
    // The rows on uninstall_args, the unknown key and the long main_args also have Uninstall.EXE
    // in their tree, so their own fault must appear in the message despite that clash.
    ExpectRefused({
        {"uninstall_args with builtin",
         PRODUCT + "uninstall_args = \"/u\"\n[uninstall]\nbuiltin = true\n",
         {"product.uninstall_args:", "builtin"}},
        {"a package file at the remover's name",
         PRODUCT + "[uninstall]\nbuiltin = true\n",
         {"Uninstall.EXE", "the remover"}},
        {"a package file at the data's name",
         BARE + "[[file]]\nsource = \"other/uninstall.dat\"\nname = \"uninstall.dat\"\n[uninstall]\nbuiltin = true\n",
         {"uninstall.dat", "the remover's data"}},
        {"an unknown key", PRODUCT + "[uninstall]\nbuiltin = true\nquiet = true\n", {"uninstall.quiet:", "unknown"}},
        {"main_args without the remover",
         PRODUCT + "[uninstall]\nmain_args = \"/x\"\n",
         {"uninstall.main_args:", "uninstall.builtin = true"}},
        {"main_args too long for the command",
         PRODUCT + "[uninstall]\nbuiltin = true\nmain_args = \"" + std::string(300, 'a') + "\"\n",
         {"uninstall.main_args:", "300 UTF-16 units", "fit the remover's command"}},
    });
}

}  // namespace
}  // namespace builder_test
