// The release plan of the install run: which bytes of the block no entry still to be
// written reads, so that their pages can be given back.
#include <gtest/gtest.h>

#include <vector>

#include "install/block_release.h"
#include "test_package.h"

namespace {

class BlockRelease : public CatalogFixture {};

struct PlanCase {
    const char* what;
    std::vector<TestEntry> entries;  // {flags, size, nameOffset, dataAt}
    std::vector<int64_t> need;       // from the start of the data; -1 = the block's end
};

TEST_F(BlockRelease, EachEntryKeepsWhatItAndTheLaterEntriesRead) {
    const PlanCase cases[] = {
        {"in order", {{0, 100, 0, 0}, {0, 100, 0, 100}, {0, 100, 0, 200}}, {0, 100, 200, -1}},
        // The builder stores a content once: a later entry may point back at it.
        {"a later entry shares the first one's bytes",
         {{0, 100, 0, 0}, {0, 100, 0, 100}, {0, 100, 0, 0}},
         {0, 0, 0, -1}},
        {"contents in reverse order", {{0, 100, 0, 200}, {0, 100, 0, 100}, {0, 100, 0, 0}}, {0, 0, 0, -1}},
        // Not written on this host (x64), so nothing reads its bytes.
        {"an entry for another architecture",
         {{0, 100, 0, 0}, {ARCH_X86, 100, 0, 100}, {0, 100, 0, 200}},
         {0, 200, 200, -1}},
        {"an empty entry reads nothing", {{0, 100, 0, 100}, {0, 0, 0, 0}, {0, 100, 0, 200}}, {100, 200, 200, -1}},
        {"no entries", {}, {-1}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestPackage p;
        p.names = std::string("f\0", 2);
        p.data = std::string(300, 'x');
        p.entries = c.entries;
        TestLayout layout;
        ASSERT_TRUE(Parse(BuildBlock(p, &layout)));
        std::vector<uint32_t> need(c.entries.size() + 1, 0xDEADBEEF);
        // The names area holds "f" and its terminator; with no entries, no name is read.
        EXPECT_EQ(PlanBlockRelease(need.data()), layout.names + (c.entries.empty() ? 0 : 2));
        std::vector<uint32_t> expected;
        for (int64_t at : c.need) expected.push_back(at < 0 ? size_ : layout.data + static_cast<uint32_t>(at));
        EXPECT_EQ(need, expected);
    }
}

TEST_F(BlockRelease, TheCatalogEndsBehindTheLastNameWhateverTheEntryOrder) {
    // The longest name lies last in the names area but belongs to the first entry; the
    // second entry's name is the first one there.
    TestPackage p;
    p.names = std::string("a\0second\\name.txt\0", 18);
    p.data = "0123456789";
    p.entries = {{0, 5, 2, 0}, {0, 5, 0, 5}};
    TestLayout layout;
    ASSERT_TRUE(Parse(BuildBlock(p, &layout)));
    uint32_t need[3];
    EXPECT_EQ(PlanBlockRelease(need), layout.names + 18);
    EXPECT_EQ(need[0], layout.data);
}

}  // namespace
