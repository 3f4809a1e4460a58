// The icon and version block the builder writes into the stub: the rewritten resource
// section read back, the PE headers that describe it, and the manifest keys behind it.
#include <gtest/gtest.h>

#include <fstream>

#include "build/build.h"
#include "builder_fixture.h"
#include "base/error.h"
#include "inspect/inspect.h"
#include "manifest/manifest.h"
#include "pe/pe.h"
#include "pe/resources.h"

namespace builder_test {
namespace {

using marrowby::IconImage;
using marrowby::Resource;

// Binary mode keeps the bytes exact, with no newline translation on Windows. A file that can't be
// opened gives an empty vector and no error, so callers test the size or emptiness before they
// rely on the contents.
Bytes ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

Bytes RealStub() {
    return ReadWhole(MARROWBY_STUB_PATH);
}

// An .ico of images of these sizes; each image is a bitmap header (or a PNG signature)
// followed by bytes that tell the images apart.
std::string Ico(const std::vector<std::pair<int, bool>>& images) {
    // The directory has a fixed size, 6 bytes plus 16 per image, so it can be laid out in full
    // first and patched while the image data gathers in a second string.
    std::string header(6 + 16 * images.size(), '\0'), data;
    header[2] = 1;
    header[4] = static_cast<char>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // Both strings pass an explicit length. The bitmap start contains zero bytes, which would
        // otherwise end the literal after its first character.
        auto [size, png] = images[i];
        std::string image = png ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("\x28\0\0\0", 4);
        // Length and fill letter both depend on the index: image 0 gets 20 times 'a', image 1 gets
        // 23 times 'b'. Mixed-up images therefore differ in size as well as in content.
        image += std::string(20 + i * 3, static_cast<char>('a' + i));
        size_t e = 6 + 16 * i;
        // Width and height have one byte each in an icon directory, so 256 doesn't fit and is
        // written as 0, as the format prescribes.
        header[e] = header[e + 1] = static_cast<char>(size == 256 ? 0 : size);
        header[e + 4] = 1;
        header[e + 6] = 32;
        uint32_t length = static_cast<uint32_t>(image.size()), offset = 0;  // offset filled below
        for (int b = 0; b < 4; ++b) header[e + 8 + b] = static_cast<char>(length >> (8 * b));
        // The offset counts from the start of the file and uses the data gathered so far, so it
        // must be computed before this image is appended. With one image it is 6 + 16 + 0 = 22.
        offset = static_cast<uint32_t>(6 + 16 * images.size() + data.size());
        for (int b = 0; b < 4; ++b) header[e + 12 + b] = static_cast<char>(offset >> (8 * b));
        data += image;
    }
    return header + data;
}

// A view without a copy: the string must outlive every use of the span.
std::span<const uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Returns the first match whatever its language, or null if there is none. The pointer goes into
// the caller's vector, so that vector has to stay alive and unchanged while the result is used.
const Resource* Find(const std::vector<Resource>& resources, uint32_t type, uint32_t name) {
    for (const Resource& r : resources)
        if (r.type == type && r.name == name) return &r;
    return nullptr;
}

// The stub's header fields, at the positions the builder's PE reader gives.
constexpr size_t SECTION_CHARACTERISTICS = 36;  // in a section header; the builder keeps it as it is
// ReadHeaders fills this by position, and every field has the same type, so a changed order here
// would compile and silently swap values.
struct Headers {
    uint32_t sizeOfImage, sectionAlignment, fileAlignment, rsrcDirectoryRva, rsrcDirectorySize;
    uint32_t rsrcVirtualSize, rsrcVa, rsrcRawSize, rsrcRawPointer, rsrcFlags;
};
// Expects the resource section to be the last one in the section table. The function returns a
// value, which rules out the ASSERT macros, so unreadable headers are reported with ADD_FAILURE
// and give all zeros.
Headers ReadHeaders(const Bytes& pe) {
    marrowby::PeHeaders headers = marrowby::ReadPeHeaders(pe);
    EXPECT_EQ(headers.fault, marrowby::PeFault::NONE);
    auto directory = marrowby::ReadPeDirectory(pe, headers, marrowby::DIRECTORY_RESOURCE);
    auto sections = marrowby::ReadPeSections(pe, headers);
    if (!directory || !sections || sections->empty()) {
        ADD_FAILURE() << "the headers do not read";
        return {};
    }
    const marrowby::PeSection& last = sections->back();
    // The section name is compared by its first five characters, as the field in the header is
    // padded with zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pe[last.header]), 5), ".rsrc");
    return {U32(pe, headers.optional + marrowby::OPT_IMAGE_SIZE),
            U32(pe, headers.optional + marrowby::OPT_SECTION_ALIGNMENT),
            U32(pe, headers.optional + marrowby::OPT_FILE_ALIGNMENT),
            directory->address,
            directory->size,
            last.virtualSize,
            last.virtualAddress,
            last.rawSize,
            last.rawPointer,
            U32(pe, last.header + SECTION_CHARACTERISTICS)};
}

marrowby::VersionFields Fields(const std::string& version) {
    marrowby::VersionFields f{"Acme Ltd",      "App Setup", version,        version,
                              "(c) 2026 Acme", "App",       "AppSetup.exe", "AppSetup"};
    f.fileNumber = f.productNumber = *marrowby::NumericVersion(version);
    return f;
}

// Stamps the real stub, then checks it from three sides: the resources read back, the header
// fields that describe the new section, and a byte comparison of what lies in front of it.
TEST(StampTest, IconAndVersionReplaceTheStubsAndKeepTheRest) {
    Bytes stub = RealStub();
    ASSERT_GT(stub.size(), 1024u) << "build the stub first: " << MARROWBY_STUB_PATH;
    std::string ico = Ico({{48, false}, {32, false}, {256, true}});
    marrowby::Stamp stamp{marrowby::ParseIco(AsBytes(ico)), Fields("2.1.0-beta3")};
    Bytes stamped = marrowby::StampStub(stub, stamp);
    EXPECT_EQ(stamped, marrowby::StampStub(stub, stamp));  // byte for byte the same each time

    std::vector<Resource> before = marrowby::ReadResources(stub), after = marrowby::ReadResources(stamped);
    // The dialog and the manifest are kept as they were.
    for (uint32_t type : {5u /* RT_DIALOG */, 24u /* RT_MANIFEST */}) {
        ASSERT_NE(Find(before, type, 1), nullptr);
        ASSERT_NE(Find(after, type, 1), nullptr);
        EXPECT_EQ(Find(after, type, 1)->data, Find(before, type, 1)->data) << "type " << type;
    }
    // Every image of the .ico, and the group names each by its RT_ICON number.
    const Resource* group = Find(after, marrowby::RES_GROUP_ICON, 1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->language, 0x0409);
    // An entry in the group resource has 14 bytes, against 16 in an .ico, because it ends in a
    // two-byte resource number where the file has a four-byte offset. Three images make 6 + 42 =
    // 48 bytes.
    ASSERT_EQ(group->data.size(), 6u + 3 * 14);
    EXPECT_EQ(U16(group->data, 4), 3);
    size_t icons = 0;
    for (const Resource& r : after) icons += r.type == marrowby::RES_ICON;
    EXPECT_EQ(icons, 3u);  // the stub's own images are gone
    for (size_t i = 0; i < 3; ++i) {
        size_t e = 6 + i * 14;
        // The image is looked up through the number in its own group entry, so the test doesn't
        // depend on which numbers the builder hands out, only on the link being right and the
        // order being that of the .ico.
        const Resource* image = Find(after, marrowby::RES_ICON, U16(group->data, e + 12));
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(image->data, (*stamp.icon)[i].data) << i;
        EXPECT_EQ(U32(group->data, e + 8), image->data.size()) << i;
    }
    EXPECT_EQ(marrowby::IconSizes(after), (std::vector<std::string>{"48x48 32-bit", "32x32 32-bit", "256x256 32-bit"}));

    const Resource* version = Find(after, marrowby::RES_VERSION, 1);
    ASSERT_NE(version, nullptr);
    std::optional<marrowby::ParsedVersion> v = marrowby::ReadVersionInfo(version->data);
    ASSERT_TRUE(v);
    // The numeric fields drop the "-beta3" and fill up with zeros, while the strings compared
    // below keep the version text whole.
    EXPECT_EQ(v->fileVersion, (std::array<uint16_t, 4>{2, 1, 0, 0}));
    EXPECT_EQ(v->productVersion, (std::array<uint16_t, 4>{2, 1, 0, 0}));
    std::vector<std::pair<std::string, std::string>> strings = {
        {"CompanyName", "Acme Ltd"},  {"FileDescription", "App Setup"},    {"FileVersion", "2.1.0-beta3"},
        {"InternalName", "AppSetup"}, {"LegalCopyright", "(c) 2026 Acme"}, {"OriginalFilename", "AppSetup.exe"},
        {"ProductName", "App"},       {"ProductVersion", "2.1.0-beta3"}};
    EXPECT_EQ(v->strings, strings);

    // The headers describe the new section; everything in front of it is the stub's.
    Headers old = ReadHeaders(stub), now = ReadHeaders(stamped);
    EXPECT_EQ(now.rsrcRawPointer, old.rsrcRawPointer);
    // Initialised data, readable and not writable, in the stub and in what is made of it.
    EXPECT_EQ(old.rsrcFlags, 0x40000040u);
    EXPECT_EQ(now.rsrcFlags, 0x40000040u);
    EXPECT_EQ(now.rsrcVa, old.rsrcVa);
    EXPECT_EQ(now.fileAlignment, 512u);
    EXPECT_EQ(now.rsrcRawSize % 512, 0u);
    // Nothing follows the resource section in a stamped stub, so the file ends exactly where the
    // section's raw data ends.
    EXPECT_EQ(stamped.size(), size_t{now.rsrcRawPointer} + now.rsrcRawSize);
    EXPECT_GE(now.rsrcRawSize, now.rsrcVirtualSize);
    EXPECT_LT(now.rsrcRawSize - now.rsrcVirtualSize, 512u);
    EXPECT_EQ(now.rsrcDirectoryRva, now.rsrcVa);
    EXPECT_EQ(now.rsrcDirectorySize, now.rsrcVirtualSize);
    uint32_t align = now.sectionAlignment;
    // Rounds the end of the last section up to the section alignment. With an alignment of 0x1000,
    // an address of 0x5000 and a size of 0x1234, the end 0x6234 becomes 0x7000.
    EXPECT_EQ(now.sizeOfImage, (now.rsrcVa + now.rsrcVirtualSize + align - 1) / align * align);
    marrowby::PeHeaders headers = marrowby::ReadPeHeaders(stub);
    auto rsrcDirectory = marrowby::ReadPeDirectory(stub, headers, marrowby::DIRECTORY_RESOURCE);
    auto sections = marrowby::ReadPeSections(stub, headers);
    ASSERT_TRUE(rsrcDirectory && sections && !sections->empty());
    size_t optional = headers.optional, rsrcHeader = sections->back().header;
    // Tells whether an offset falls in one of the six four-byte fields that stamping may change.
    // Of the resource directory entry only the second half, the size, is listed: the address in
    // front of it must stay the same.
    auto rewritten = [&](size_t at) {
        auto in = [&](size_t field, size_t size) { return at >= field && at < field + size; };
        return in(optional + marrowby::OPT_INITIALIZED_DATA, 4) || in(optional + marrowby::OPT_IMAGE_SIZE, 4) ||
               in(optional + marrowby::OPT_CHECKSUM, 4) || in(rsrcDirectory->at + 4, 4) ||
               in(rsrcHeader + marrowby::SEC_VIRTUAL_SIZE, 4) || in(rsrcHeader + marrowby::SEC_RAW_SIZE, 4);
    };
    // ASSERT rather than EXPECT, so that a shift in the contents reports its first offset and not
    // one failure for each byte after it.
    for (size_t at = 0; at < old.rsrcRawPointer; ++at)
        if (!rewritten(at)) ASSERT_EQ(stamped[at], stub[at]) << "offset " << at;
}

// A version block windres made, written again from the same values, comes out byte for
// byte the same: the layout (lengths, padding, types) agrees with an encoder of its own.
TEST(StampTest, VersionBlockMatchesTheResourceCompilers) {
    Bytes fixture = ReadWhole(MARROWBY_VERSION_BLOCK_PATH);
    ASSERT_FALSE(fixture.empty()) << "build the target first: " << MARROWBY_VERSION_BLOCK_PATH;
    std::vector<Resource> resources = marrowby::ReadResources(fixture);
    const Resource* original = Find(resources, marrowby::RES_VERSION, 1);
    ASSERT_NE(original, nullptr);
    std::optional<marrowby::ParsedVersion> v = marrowby::ReadVersionInfo(original->data);
    ASSERT_TRUE(v);
    // The indices up to 7 below need all eight strings to be there.
    ASSERT_EQ(v->strings.size(), 8u);
    EXPECT_EQ(v->strings[0], (std::pair<std::string, std::string>{"CompanyName", "Publisher"}));
    // The block lists its strings alphabetically by key, the struct has its own order, hence the
    // jumping indices: 7 is ProductVersion, 4 LegalCopyright, 6 ProductName, 5 OriginalFilename
    // and 3 InternalName.
    marrowby::VersionFields f{v->strings[0].second, v->strings[1].second, v->strings[2].second, v->strings[7].second,
                              v->strings[4].second, v->strings[6].second, v->strings[5].second, v->strings[3].second};
    f.fileNumber = v->fileVersion;
    f.productNumber = v->productVersion;
    EXPECT_EQ(marrowby::VersionInfo(f), original->data);
}

// Up to four numbers are taken, missing ones become 0 and a fifth is ignored. Each must fit 16
// bits: 65535 passes, while 65536 makes the whole result empty instead of wrapping to 0. Text that
// doesn't begin with a digit gives no version either.
TEST(StampTest, NumericVersionTakesTheLeadingNumbers) {
    using V = std::array<uint16_t, 4>;
    const std::pair<std::string, std::optional<V>> cases[] = {
        {"2.1.0-beta3", V{2, 1, 0, 0}}, {"1.2.3.4", V{1, 2, 3, 4}}, {"10", V{10, 0, 0, 0}},
        {"1.2.3.4.5", V{1, 2, 3, 4}},   {"3.0 RC", V{3, 0, 0, 0}},  {"65535.1", V{65535, 1, 0, 0}},
        {"65536.1", std::nullopt},      {"beta", std::nullopt},     {"", std::nullopt},
        {"v1.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(marrowby::NumericVersion(text), expected) << text;
}

class StampManifestTest : public testing::Test {
  protected:
    // The manifest text below names this folder as its source and this file as main_exe, so both
    // are in place before a test parses it.
    StampManifestTest() { dir_.Write("payload/App.exe", "MZ"); }
    // The extra text lands right after the [product] keys. A bare line such as icon = "app.ico"
    // therefore belongs to [product], and a line such as [version] opens a table of its own.
    std::string Manifest(const std::string& extra, const std::string& version = "2.1.0-beta3") {
        return "[files]\nsource = \"payload\"\n[product]\nname = \"App\"\nversion = \"" + version +
               "\"\npublisher = \"Acme Ltd\"\nmain_exe = \"App.exe\"\n" + extra;
    }
    marrowby::BuildPlan Plan(const std::string& text) {
        return marrowby::ParseManifest(text, dir_.path(), "marrowby.toml");
    }
    // An accepted manifest gives an empty string, in which no expected message is found, so a
    // refusal that fails to happen fails the test as well.
    std::string Refusal(const std::string& text) {
        try {
            Plan(text);
        } catch (const marrowby::Error& e) {
            return e.what();
        }
        return "";
    }
    ScratchDir dir_;
};

TEST_F(StampManifestTest, VersionDefaultsComeFromTheProduct) {
    marrowby::BuildPlan plan = Plan(Manifest(""));
    const marrowby::VersionFields& f = plan.stamp.version;
    EXPECT_EQ(f.company, "Acme Ltd");
    EXPECT_EQ(f.productName, "App");
    EXPECT_EQ(f.description, "App Setup");
    EXPECT_EQ(f.fileVersion, "2.1.0-beta3");
    EXPECT_EQ(f.productVersion, "2.1.0-beta3");
    EXPECT_EQ(f.fileNumber, (std::array<uint16_t, 4>{2, 1, 0, 0}));
    EXPECT_EQ(f.originalFilename, "");  // the build command puts in the output's name
    EXPECT_FALSE(plan.stamp.icon);

    // The reference f still points into plan and would show the new values from here on, so the
    // checks of the defaults have to come before this assignment.
    plan =
        Plan(Manifest("[version]\ncompany = \"Acme Europe\"\ndescription = \"Installs App\"\nfile_version = "
                      "\"7.8.9.10\"\ncopyright = \"(c) Acme\"\nproduct_name = \"App Pro\"\noriginal_filename = "
                      "\"app-setup.exe\"\n"));
    const marrowby::VersionFields& g = plan.stamp.version;
    EXPECT_EQ(g.company, "Acme Europe");
    EXPECT_EQ(g.description, "Installs App");
    EXPECT_EQ(g.fileNumber, (std::array<uint16_t, 4>{7, 8, 9, 10}));
    EXPECT_EQ(g.productNumber, (std::array<uint16_t, 4>{2, 1, 0, 0}));  // still the product's
    EXPECT_EQ(g.copyright, "(c) Acme");
    EXPECT_EQ(g.productName, "App Pro");
    EXPECT_EQ(g.originalFilename, "app-setup.exe");
}

// A file_version written in [version] has to start with a number or the manifest is refused. A
// product.version without one only warns, once for each field that takes its default from it, and
// the warning names product.version, the key that was written.
TEST_F(StampManifestTest, VersionWithoutNumbersIsRefusedOrWarnedAbout) {
    EXPECT_NE(Refusal(Manifest("[version]\nfile_version = \"beta\"\n"))
                  .find("version.file_version: \"beta\" does not "
                        "start with a version number"),
              std::string::npos);
    EXPECT_NE(Refusal(Manifest("[version]\nvendor = \"x\"\n")).find("version.vendor: unknown key"), std::string::npos);
    // A product version of words is the product's business: the numbers become 0.
    marrowby::BuildPlan plan = Plan(Manifest("", "Spring edition"));
    EXPECT_EQ(plan.stamp.version.fileNumber, (std::array<uint16_t, 4>{}));
    ASSERT_EQ(plan.warnings.size(), 2u);  // file_version and product_version
    for (const std::string& warning : plan.warnings)
        EXPECT_NE(warning.find("product.version: \"Spring edition\" does not start"), std::string::npos) << warning;
}

TEST_F(StampManifestTest, IconIsReadAndABadOneRefusedNamingTheKey) {
    dir_.Write("app.ico", Ico({{16, false}, {32, false}, {48, true}}));
    marrowby::BuildPlan plan = Plan(Manifest("icon = \"app.ico\"\n"));
    ASSERT_TRUE(plan.stamp.icon);
    ASSERT_EQ(plan.stamp.icon->size(), 3u);
    EXPECT_EQ((*plan.stamp.icon)[1].width, 32);
    const Bytes& png = (*plan.stamp.icon)[2].data;
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 4), Bytes({0x89, 'P', 'N', 'G'}));

    // One image makes a file of 46 bytes: 6 of header, 16 of directory entry and 24 of image,
    // which starts at byte 22. The damaged copies below count on these positions.
    std::string good = Ico({{16, false}});
    std::string outside = good;
    // Only the low byte of the offset changes, from 22 to 112, and the message quotes that number.
    outside[6 + 12] = 0x70;  // the image's offset, past the end
    std::string neither = good;
    neither[22] = 'X';  // the image's first byte
    // The headers with zero bytes need explicit lengths. The third case claims 5 images, whose
    // directory would take 6 + 5 * 16 = 86 bytes, more than the 46 there are.
    const std::pair<std::string, std::string> cases[] = {
        {"PNG but not an icon", "is not an icon file"},
        {std::string("\0\0\1\0\0\0", 6), "holds no images"},
        {std::string("\0\0\1\0\5\0", 6) + good.substr(6), "is cut short: its directory lists 5 images"},
        {outside, "image 0 (24 bytes at 112) lies outside the 46-byte file"},
        {neither, "image 0 is neither a PNG nor a bitmap"},
    };
    for (const auto& [contents, message] : cases) {
        dir_.Write("bad.ico", contents);
        std::string refusal = Refusal(Manifest("icon = \"bad.ico\"\n"));
        EXPECT_NE(refusal.find("product.icon: "), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(message), std::string::npos) << refusal;
    }
    EXPECT_NE(Refusal(Manifest("icon = \"missing.ico\"\n")).find("product.icon: "), std::string::npos);
}

// verify puts the installer's resources into the builder's stub before comparing, so a
// stamped installer is still "this builder's stub"; a change elsewhere still shows.
TEST_F(StampManifestTest, VerifyAcceptsAStampedStubAndCatchesOtherChanges) {
    dir_.Write("app.ico", Ico({{16, false}, {32, false}}));
    marrowby::BuildPlan plan = Plan(Manifest("icon = \"app.ico\"\n"));
    Bytes stub = RealStub();
    Bytes installer = marrowby::BuildInstaller(plan, stub, "stub.exe");
    marrowby::VerifyOptions options;
    // The options get the plain stub, not the stamped one, so the comparison has to allow for the
    // installer's own icon and version block.
    options.stub = stub;
    options.stubName = "stub.exe";
    EXPECT_EQ(marrowby::Verify(installer, options), std::vector<std::string>{});
    installer[0x300] ^= 1;  // in the code
    std::vector<std::string> problems = marrowby::Verify(installer, options);
    // One flipped bit must give exactly one problem, so the change is reported as a difference
    // from the stub and sets off no other check.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("differs from this builder's stub"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace builder_test
