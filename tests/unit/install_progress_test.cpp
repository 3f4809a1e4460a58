// The install run's progress arithmetic: the extraction share and the timer ceiling.
#include <gtest/gtest.h>

#include "install/progress.h"

namespace {

TEST(InstallProgress, ExtractionMovesInProportionToTheChunksWritten) {
    // One applicable file of 150,000 bytes is written in chunks of 65,536, 65,536 and 18,928.
    const uint64_t total = 150000;
    EXPECT_EQ(ExtractionPosition(65536, total), 2184u);
    EXPECT_EQ(ExtractionPosition(131072, total), 4369u);
    EXPECT_EQ(ExtractionPosition(150000, total), 5000u);
    EXPECT_EQ(ExtractionPosition(0, total), 0u);
}

TEST(InstallProgress, ExtractionUsesSixtyFourBitArithmetic) {
    // Entries may share content, so totals beyond 4 GiB are legal; the product must not wrap.
    const uint64_t total = 6ull << 30;
    EXPECT_EQ(ExtractionPosition(3ull << 30, total), 2500u);
    EXPECT_EQ(ExtractionPosition(total, total), 5000u);
    // The substitute total of 1 for an empty package.
    EXPECT_EQ(ExtractionPosition(0, 1), 0u);
}

TEST(InstallProgress, ExtractionDividesLikeTheSixtyFourBitOperators) {
    // The position is (bytes * 5000, wrapping at 64 bits) / total; the stub divides
    // without the runtime helper, so compare with the compiler's own division,
    // including divisors with their top bit set.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 100000; ++i) {
        uint64_t total = next() >> (next() % 64);
        if (total == 0) total = 1;
        // Every fourth case near the end of the run, where the quotient is largest.
        uint64_t bytes = i % 4 == 0 ? total - next() % (total < 1000 ? total : 1000) : next() % total;
        ASSERT_EQ(ExtractionPosition(bytes, total), static_cast<uint32_t>(bytes * 5000 / total))
            << bytes << " of " << total;
    }
    const uint64_t top = ~0ull;
    EXPECT_EQ(ExtractionPosition(top, top), static_cast<uint32_t>(top * 5000 / top));
    EXPECT_EQ(ExtractionPosition(top / 2, top), static_cast<uint32_t>(top / 2 * 5000 / top));
}

TEST(InstallProgress, TimerClimbsFromTheExtractionShareToTheCeiling) {
    uint32_t position = 5000;
    int ticks = 0;
    while (NextTimerPosition(position) != position) {
        position = NextTimerPosition(position);
        ++ticks;
    }
    EXPECT_EQ(ticks, 14);
    EXPECT_EQ(position, 9200u);
    // Further ticks change nothing.
    EXPECT_EQ(NextTimerPosition(9200), 9200u);
    EXPECT_EQ(NextTimerPosition(9000), 9000u);
    EXPECT_EQ(NextTimerPosition(8999), 9299u);
}

TEST(InstallProgress, TimerNeverEndsAboveTheCeilingPlusOneStepLessOne) {
    // The bar may end below 5000 (a directory-only entry with a size counts in the
    // total but writes nothing), so every start position matters.
    for (uint32_t start = 0; start <= 9000; ++start) {
        uint32_t position = start;
        for (int tick = 0; tick < 40; ++tick) position = NextTimerPosition(position);
        ASSERT_GE(position, 9000u) << "start " << start;
        ASSERT_LE(position, 9299u) << "start " << start;
        ASSERT_EQ((position - start) % 300, 0u) << "start " << start;
    }
}

}  // namespace
