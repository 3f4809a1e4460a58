// The builder's PE reading: which fault a damaged header gives, and that no directory
// entry or section header is read from beyond the file.
#include <gtest/gtest.h>

#include <functional>

#include "builder_fixture.h"
#include "pe/pe.h"

namespace builder_test {
namespace {

using marrowby::PeFault;

constexpr size_t OPTIONAL = 0x40 + 24;  // the fake stub's optional header
constexpr size_t SECTION_TABLE = OPTIONAL + 224;

TEST(PeHeaders, EachDamageGivesItsFault) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        PeFault fault;
    };
    const Case cases[] = {
        {"sound", [](Bytes&) {}, PeFault::NONE},
        {"shorter than a DOS header", [](Bytes& b) { b.resize(0x3F); }, PeFault::NOT_MZ},
        {"no MZ", [](Bytes& b) { b[1] = 'X'; }, PeFault::NOT_MZ},
        {"e_lfanew past the end", [](Bytes& b) { Set32(b, 0x3C, 0x7FFFFFF0); }, PeFault::NO_SIGNATURE},
        {"no PE signature", [](Bytes& b) { b[0x41] = 'X'; }, PeFault::NO_SIGNATURE},
        {"cut in front of the magic", [](Bytes& b) { b.resize(OPTIONAL + 1); }, PeFault::NO_SIGNATURE},
        {"a ROM image's magic", [](Bytes& b) { b[OPTIONAL] = 0x07; }, PeFault::UNKNOWN_MAGIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = FakeStub();
        c.damage(file);
        marrowby::PeHeaders headers = marrowby::ReadPeHeaders(file);
        EXPECT_EQ(headers.fault, c.fault);
        if (c.fault == PeFault::UNKNOWN_MAGIC) EXPECT_EQ(headers.optional, OPTIONAL);
    }
}

TEST(PeHeaders, TheDataDirectoryFollowsTheMagic) {
    Bytes file = FakeStub();
    Set32(file, OPTIONAL + 96 + 4 * 8, 0x1234);  // the security entry: offset, size
    Set32(file, OPTIONAL + 96 + 4 * 8 + 4, 0x56);
    marrowby::PeHeaders headers = marrowby::ReadPeHeaders(file);
    std::optional<marrowby::PeDirectory> security =
        marrowby::ReadPeDirectory(file, headers, marrowby::DIRECTORY_SECURITY);
    ASSERT_TRUE(security);
    EXPECT_EQ(security->at, OPTIONAL + 96 + 4 * 8);
    EXPECT_EQ(security->address, 0x1234u);
    EXPECT_EQ(security->size, 0x56u);

    file[OPTIONAL + 1] = 0x02;  // PE32+: 16 more bytes of fields in front of the directory
    EXPECT_EQ(marrowby::ReadPeHeaders(file).directory, OPTIONAL + 112);

    // An entry whose last byte lies past the end is not read.
    file = FakeStub();
    file.resize(OPTIONAL + 96 + 4 * 8 + 7);
    EXPECT_FALSE(marrowby::ReadPeDirectory(file, marrowby::ReadPeHeaders(file), marrowby::DIRECTORY_SECURITY));
}

TEST(PeHeaders, TheSectionTableMustLieInsideTheFile) {
    Bytes file = FakeStub();
    file[0x40 + 6] = 1;  // NumberOfSections
    // The fake stub ends 13 bytes behind the optional header: no room for a section header.
    EXPECT_FALSE(marrowby::ReadPeSections(file, marrowby::ReadPeHeaders(file)));

    file.resize(SECTION_TABLE + 40, 0);
    Set32(file, SECTION_TABLE + 8, 0x300);    // VirtualSize
    Set32(file, SECTION_TABLE + 12, 0x1000);  // VirtualAddress
    Set32(file, SECTION_TABLE + 16, 0x200);   // SizeOfRawData
    Set32(file, SECTION_TABLE + 20, 0x400);   // PointerToRawData
    std::optional<std::vector<marrowby::PeSection>> sections =
        marrowby::ReadPeSections(file, marrowby::ReadPeHeaders(file));
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), 1u);
    const marrowby::PeSection& s = (*sections)[0];
    EXPECT_EQ(s.header, SECTION_TABLE);
    EXPECT_EQ(s.virtualSize, 0x300u);
    EXPECT_EQ(s.virtualAddress, 0x1000u);
    EXPECT_EQ(s.rawSize, 0x200u);
    EXPECT_EQ(s.rawPointer, 0x400u);

    file[0x40 + 6] = 2;  // one header more than the file holds
    EXPECT_FALSE(marrowby::ReadPeSections(file, marrowby::ReadPeHeaders(file)));
}

}  // namespace
}  // namespace builder_test
