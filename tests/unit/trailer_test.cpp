// Finding the trailer in the bytes in front of the end anchor, where it puts the
// compressed region, and the byte sum.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "package/package.h"

namespace {

const uint8_t MAGIC_BYTES[4] = {0x4D, 0x57, 0xAB, 0xEF};

// A tail of exactly TAIL_SIZE bytes with the magic at the given positions and a
// trailer-like filling (non-zero, never the magic) in front of the highest one.
std::unique_ptr<uint8_t[]> Tail(std::vector<int> magicAt) {
    std::unique_ptr<uint8_t[]> tail(new uint8_t[TAIL_SIZE]());
    for (int i = 0; i < static_cast<int>(TAIL_SIZE); ++i) tail[i] = static_cast<uint8_t>(0x11 * (i % 7 + 1));
    for (int at : magicAt) {
        for (int i = 0; i < 4; ++i) tail[at + i] = MAGIC_BYTES[i];
    }
    if (!magicAt.empty()) {
        for (int i = magicAt.back() + 4; i < static_cast<int>(TAIL_SIZE); ++i) tail[i] = 0;  // the gap
    }
    return tail;
}

}  // namespace

TEST(FindTrailerMagic, FindsTheMagicForEveryGap) {
    for (int gap : {0, 1, 8, 15, 16}) {
        int position = static_cast<int>(MAGIC_HIGHEST_POSITION) - gap;
        EXPECT_EQ(FindTrailerMagic(Tail({position}).get()), position) << "gap " << gap;
    }
}

TEST(FindTrailerMagic, NearerToTheEndWins) {
    EXPECT_EQ(FindTrailerMagic(Tail({20, 28}).get()), 28);
    EXPECT_EQ(FindTrailerMagic(Tail({16, 32}).get()), 32);
    EXPECT_EQ(FindTrailerMagic(Tail({3, 24}).get()), 24);
}

TEST(FindTrailerMagic, NoMagicOrOnlyBelowSixteenIsNoTrailer) {
    struct Case {
        const char* what;
        std::vector<int> magicAt;
    };
    const Case cases[] = {
        {"none", {}},
        // A magic below 16 would put the trailer's start in front of the bytes read.
        {"at 0", {0}},
        {"at 8", {8}},
        {"at 15", {15}},
    };
    for (const Case& c : cases) EXPECT_EQ(FindTrailerMagic(Tail(c.magicAt).get()), -1) << c.what;

    std::unique_ptr<uint8_t[]> zeros(new uint8_t[TAIL_SIZE]());
    EXPECT_EQ(FindTrailerMagic(zeros.get()), -1);
    std::unique_ptr<uint8_t[]> almost = Tail({24});
    almost[27] = 0xEE;  // three of four bytes
    EXPECT_EQ(FindTrailerMagic(almost.get()), -1);
    std::unique_ptr<uint8_t[]> swapped = Tail({});
    const uint8_t bigEndian[4] = {0xEF, 0xAB, 0x57, 0x4D};
    for (int i = 0; i < 4; ++i) swapped[20 + i] = bigEndian[i];
    EXPECT_EQ(FindTrailerMagic(swapped.get()), -1);
}

// A tail whose trailer (magic at magicAt) holds the given packed size.
std::unique_ptr<uint8_t[]> TailWithTrailer(int magicAt, uint32_t checksum, uint32_t unpacked, uint32_t packed) {
    std::unique_ptr<uint8_t[]> tail = Tail({magicAt});
    uint8_t* trailer = tail.get() + magicAt - offsetof(PackageTrailer, magic);
    const uint32_t fields[4] = {checksum, unpacked, packed, 0};
    for (int f = 0; f < 4; ++f) {
        for (int b = 0; b < 4; ++b) trailer[4 * f + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
    }
    return tail;
}

TEST(LocatePackage, ReadsTheTrailerAndPlacesTheRegionInFrontOfIt) {
    struct Case {
        int magicAt;
        uint32_t end;  // E: the certificate table or the file size
        uint32_t packed;
        LocateResult result;
        uint32_t trailerOffset, regionOffset;
    } cases[] = {
        // No gap: the trailer ends at E.
        {32, 1000, 100, LOCATE_OK, 1000 - 20, 1000 - 20 - 100},
        // Sixteen zero bytes between trailer and E.
        {16, 1000, 100, LOCATE_OK, 1000 - 36, 1000 - 36 - 100},
        // The region may begin at offset 0 (no image in front: still a location).
        {32, 1000, 980, LOCATE_OK, 980, 0},
        // A packed size reaching in front of the file would wrap the start offset.
        {32, 1000, 981, LOCATE_REGION_TOO_LARGE, 980, 0},
        {32, 1000, 0xFFFFFFFF, LOCATE_REGION_TOO_LARGE, 980, 0},
        {24, 36, 9, LOCATE_REGION_TOO_LARGE, 8, 0},
    };
    for (const Case& c : cases) {
        auto tail = TailWithTrailer(c.magicAt, 0x12345678, 4242, c.packed);
        PackageLocation at = {};
        ASSERT_EQ(LocatePackage(tail.get(), c.end, &at), c.result) << "packed " << c.packed;
        EXPECT_EQ(at.magicPosition, static_cast<uint32_t>(c.magicAt));
        EXPECT_EQ(at.trailerOffset, c.trailerOffset);
        EXPECT_EQ(at.packedSize, c.packed);
        EXPECT_EQ(at.checksum, 0x12345678u);
        EXPECT_EQ(at.unpackedSize, 4242u);
        if (c.result == LOCATE_OK) EXPECT_EQ(at.regionOffset, c.regionOffset);
    }
}

TEST(LocatePackage, NoMagicIsNoPackage) {
    PackageLocation at = {};
    EXPECT_EQ(LocatePackage(Tail({}).get(), 1000, &at), LOCATE_NO_MAGIC);
    EXPECT_EQ(LocatePackage(Tail({8}).get(), 1000, &at), LOCATE_NO_MAGIC);
}

TEST(ByteSum, AddsUnsignedBytesModulo32Bits) {
    EXPECT_EQ(ByteSum(nullptr, 0), 0u);
    const uint8_t small[] = {1, 2, 3, 0x80, 0xFF};
    EXPECT_EQ(ByteSum(small, 3), 6u);
    EXPECT_EQ(ByteSum(small, 5), 6u + 0x80 + 0xFF);  // bytes count as 0..255, never negative
    // 255 * 16843010 = 2^32 + 254.
    std::vector<uint8_t> many(16843010, 0xFF);
    EXPECT_EQ(ByteSum(many.data(), static_cast<uint32_t>(many.size())), 254u);
}

TEST(ByteSum, EveryStartAndLengthAddsUpAsByteByByte) {
    // Around the four-byte steps and the 128-step runs, from every alignment.
    std::vector<uint8_t> data(1100);
    uint32_t x = 7;
    for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 23);
    for (uint32_t start = 0; start < 4; ++start) {
        for (uint32_t length : {0u, 1u, 3u, 4u, 5u, 511u, 512u, 513u, 1027u, 1096u}) {
            uint32_t expected = 0;
            for (uint32_t i = 0; i < length; ++i) expected += data[start + i];
            EXPECT_EQ(ByteSum(data.data() + start, length), expected) << start << " " << length;
        }
    }
}
