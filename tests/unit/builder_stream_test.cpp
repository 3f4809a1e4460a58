// The build streams: the files are read on a second thread while the encoder works, the
// block is never held whole. What it writes must be what the one-shot path writes, and a
// file that changes under it must stop the build, never give a wrong package.
#include <gtest/gtest.h>
#include <lzma.h>

#include <stdexcept>

#include "build/build.h"
#include "builder_fixture.h"
#include "pe/container.h"
#include "base/error.h"
#include "manifest/languages.h"
#include "block/lzma_codec.h"
#include "block/package.h"
#include "build/read_ahead.h"

namespace builder_test {
namespace {

Bytes Noise(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24 & 0x3F);  // some redundancy, so the encoder has work
    }
    return bytes;
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// CRC-64 is linear: two messages of one length that differ by its polynomial (with its
// top bit), at any byte position, have the same CRC.
Bytes CrcTwin(Bytes bytes, size_t at) {
    constexpr uint64_t REFLECTED = 0xC96C5795D7870F42ull;
    const uint64_t low = REFLECTED << 1 | 1;
    for (int i = 0; i < 8; ++i) bytes.at(at + i) ^= static_cast<uint8_t>(low >> (8 * i));
    bytes.at(at + 8) ^= static_cast<uint8_t>(REFLECTED >> 63);
    return bytes;
}

class StreamTest : public testing::Test {
  protected:
    void SetUp() override { Prepare(); }

    void Prepare() {
        plan_ = {};
        // Larger than the reading thread's pieces, and of an odd size, so that pieces
        // straddle the contents.
        big_ = Noise((3 << 20) + 12345, 1);
        twinA_ = Noise(5000, 2);
        twinB_ = CrcTwin(twinA_, 100);
        dir_.Write("big.bin", Text(big_));
        dir_.Write("copy.bin", Text(big_));
        dir_.Write("twin_a.dat", Text(twinA_));
        dir_.Write("twin_b.dat", Text(twinB_));
        dir_.Write("small.txt", "small and shared");
        dir_.Write("empty.txt", "");
        plan_.package.languages.push_back({0x0409, u"English", marrowby::BuiltInEnglish()});
        Add("empty.txt");
        Add("big.bin");
        Add("twin_a.dat");
        plan_.package.entries.push_back({"folder\\", FE_DIRECTORY_ONLY, 0, std::monostate{}});
        Add("copy.bin");
        Add("twin_b.dat");
        Add("small.txt");
        plan_.package.entries.push_back(
            {"memory.txt", 0, 0,
             Bytes{'s', 'm', 'a', 'l', 'l', ' ', 'a', 'n', 'd', ' ', 's', 'h', 'a', 'r', 'e', 'd'}});
    }

    void Add(const std::string& name) { plan_.package.entries.push_back({name, 0, 1, dir_.path() / name}); }

    ScratchDir dir_;
    Bytes big_, twinA_, twinB_;
    marrowby::BuildPlan plan_;
};

TEST_F(StreamTest, GivesTheOneShotInstallerAndSharesByBytes) {
    ASSERT_EQ(lzma_crc64(twinA_.data(), twinA_.size(), 0), lzma_crc64(twinB_.data(), twinB_.size(), 0));
    ASSERT_NE(twinA_, twinB_);

    Bytes file = marrowby::BuildInstaller(plan_, FakeStub(), "stub");
    ReadBack r = ReadInstallerBack(file);
    Bytes stamped(file.begin(), file.begin() + r.regionOffset);
    Bytes block = marrowby::WriteBlock(plan_.package, marrowby::MaxBlockSize(stamped.size()));
    const uint32_t size = static_cast<uint32_t>(block.size());
    EXPECT_EQ(file, marrowby::AssembleInstaller(stamped, marrowby::CompressRegion(block, plan_.lzma),
                                                ByteSum(block.data(), size), size));
    EXPECT_EQ(r.block, block);

    ASSERT_EQ(r.entries.size(), 8u);
    const std::string expected[] = {"",         Text(big_),   Text(twinA_),       "",
                                    Text(big_), Text(twinB_), "small and shared", "small and shared"};
    for (size_t i = 0; i < r.entries.size(); ++i) EXPECT_EQ(r.Contents(r.entries[i]), expected[i]) << i;
    EXPECT_EQ(r.entries[4].dataOffset, r.entries[1].dataOffset);  // the copy of big.bin
    EXPECT_NE(r.entries[5].dataOffset, r.entries[2].dataOffset);  // one CRC, other bytes
    EXPECT_EQ(r.entries[7].dataOffset, r.entries[6].dataOffset);  // bytes at hand, the same as a file
    EXPECT_EQ(r.entries[3].dataOffset, r.entries[0].dataOffset);  // a folder and an empty file: nothing
    EXPECT_EQ(marrowby::LayOutBlock(plan_.package, 1u << 30).stored.size(), 5u);
}

TEST_F(StreamTest, AFileThatChangesDuringTheBuildStopsIt) {
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const fs::path&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"grows", "big.bin", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, "longer than"},
        {"shrinks", "big.bin", [](const fs::path& p) { fs::resize_file(p, 1000); }, "shorter than"},
        {"vanishes", "small.txt", [](const fs::path& p) { fs::remove(p); }, "cannot read"},
        // twin_a.dat has a CRC from the search for shared contents: other bytes of the same
        // size are found.
        {"other bytes", "twin_a.dat",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << Text(Noise(twinA_.size(), 9)); },
         "not the ones read before"},
    };
    for (const Case& c : cases) {
        Prepare();
        const fs::path path = dir_.path() / c.file;
        bool changed = false;
        try {
            // The stub comes first, before the contents are read: the moment to change a file.
            marrowby::WriteInstaller(plan_, FakeStub(), "stub", [&](std::span<const uint8_t>) {
                if (!changed) c.change(path);
                changed = true;
            });
            ADD_FAILURE() << c.what << ": the build went on";
        } catch (const marrowby::Error& e) {
            std::string message = e.what();
            EXPECT_NE(message.find(path.string()), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        }
    }
}

TEST(BuilderStream, TheRegionDoesNotDependOnHowTheBlockIsCut) {
    const Bytes block = Noise(200000, 3);
    const marrowby::LzmaSettings settings;
    const Bytes whole = marrowby::CompressRegion(block, settings);
    for (size_t piece : {size_t{1}, size_t{4099}, size_t{1} << 20}) {
        Bytes region;
        size_t given = 0;
        uint64_t size = marrowby::CompressStream(
            block.size(),
            [&] {
                std::span<const uint8_t> next = std::span(block).subspan(given, std::min(piece, block.size() - given));
                given += next.size();
                return next;
            },
            [&](std::span<const uint8_t> out) { region.insert(region.end(), out.begin(), out.end()); }, settings);
        EXPECT_EQ(region, whole) << "pieces of " << piece;
        EXPECT_EQ(size, whole.size());
    }
    // A block that gives fewer bytes than its layout said would end the stream early.
    EXPECT_THROW(marrowby::CompressStream(
                     block.size() + 1,
                     [&, done = false]() mutable {
                         std::span<const uint8_t> all = done ? std::span<const uint8_t>() : std::span(block);
                         done = true;
                         return all;
                     },
                     [](std::span<const uint8_t>) {}, settings),
                 marrowby::Error);
}

TEST(BuilderStream, ReadAheadGivesEveryByteInOrderAndPassesOnAFailure) {
    const Bytes data = Noise(10 * 4096 + 77, 4);
    size_t at = 0;
    auto fill = [&](uint8_t* out, size_t capacity) {
        size_t n = std::min(capacity, data.size() - at);
        std::copy_n(data.begin() + at, n, out);
        at += n;
        return n;
    };
    {
        marrowby::ReadAhead reader(fill, 4096, 3);
        Bytes got;
        for (std::span<const uint8_t> piece; !(piece = reader.Next()).empty();)
            got.insert(got.end(), piece.begin(), piece.end());
        EXPECT_EQ(got, data);
        EXPECT_TRUE(reader.Next().empty());
    }
    {
        at = 0;
        marrowby::ReadAhead reader(
            [&](uint8_t* out, size_t capacity) -> size_t {
                if (at >= 2 * 4096) throw marrowby::Error("the disk is gone");
                return fill(out, capacity);
            },
            4096, 3);
        EXPECT_EQ(reader.Next().size(), 4096u);
        EXPECT_EQ(reader.Next().size(), 4096u);
        EXPECT_THROW(reader.Next(), marrowby::Error);
    }
    {
        // Given up after one piece, with the reader waiting for a free buffer: the
        // destructor must stop it rather than wait for the end.
        at = 0;
        marrowby::ReadAhead reader(fill, 4096, 2);
        EXPECT_EQ(reader.Next().size(), 4096u);
    }
}

}  // namespace
}  // namespace builder_test
