// The stub's catalog walk over the decoded blocks of the package corpus (build/corpus,
// written from the table in tests/corpus/corpus.cpp), with the builder's code pages:
// every good-* and unsafe-* block is taken, every bad-* one refused.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "inspect/stub_loader.h"
#include "test_package.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

using CorpusCatalog = CatalogFixture;

TEST_F(CorpusCatalog, TakesGoodAndUnsafeBlocksAndRefusesBadOnes) {
    // Names in the builder's code pages, as verify walks them: the native stand-in knows
    // no double-byte code page.
    marrowby::BuilderTextHook text(1252);
    bool seen[3] = {};  // good, unsafe, bad
    for (const fs::directory_entry& file : fs::directory_iterator(MARROWBY_CORPUS_DIR)) {
        if (file.path().extension() != ".block") continue;
        std::string name = file.path().stem().string();
        bool bad = name.starts_with("bad-");
        ASSERT_TRUE(bad || name.starts_with("good-") || name.starts_with("unsafe-")) << name;
        seen[bad ? 2 : name.starts_with("unsafe-")] = true;
        EXPECT_EQ(Parse(ReadBytes(file.path())), !bad) << name;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << "the corpus in " MARROWBY_CORPUS_DIR " lacks a kind of block";
}
