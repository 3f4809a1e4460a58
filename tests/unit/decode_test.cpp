// Our LZMA1 decoder against liblzma's, run as the stub ran it before: the same
// verdict and the same bytes on streams of every kind the format allows and on
// damaged ones. Streams come from liblzma's encoder, or symbol by symbol from
// LzmaWriter where no encoder would write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "block/lzma_codec.h"
#include "lzma_reference.h"
#include "lzma_writer.h"
#include "package/lzma_decoder.h"
#include "package/package.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lzma_reference::EncodeOptions;

Bytes SampleData(size_t size, uint32_t seed = 12345) {
    Bytes data(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        // Text-like: repeats for the matcher, noise for the literals.
        data[i] = (i / 64) % 3 ? static_cast<uint8_t>("installer payload "[i % 18]) : static_cast<uint8_t>(x >> 24);
    }
    return data;
}

Bytes Random(size_t size, uint32_t seed) {
    Bytes data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    return data;
}

Bytes Encode(const Bytes& data, bool endMarker, uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2) {
    EncodeOptions options;
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    options.endMarker = endMarker;
    Bytes region = lzma_reference::Encode(data, options);
    EXPECT_FALSE(region.empty());
    return region;
}

struct Decoded {
    DecodeResult result;
    uint32_t produced;  // DecodeLzmaRaw's count: 0 unless DONE
    Bytes bytes;
};

// Decodes from a heap copy of exactly the region's size into an output of exactly
// outSize bytes, so that the sanitizer sees any access beyond either; the output is
// filled with a pattern first, so that a byte read before it is written shows. Both
// entry points decode, each into its own output.
Decoded Ours(const Bytes& region, uint32_t outSize) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[region.size() + region.empty()]);
    std::copy(region.begin(), region.end(), in.get());
    const uint32_t inSize = static_cast<uint32_t>(region.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize + !outSize]), raw(new uint8_t[outSize + !outSize]);
    std::fill(out.get(), out.get() + outSize, 0xA5);
    std::fill(raw.get(), raw.get() + outSize, 0x5A);
    uint32_t count = 0;
    DecodeResult result = DecodeLzma(in.get(), inSize, out.get(), outSize, &count);
    uint32_t produced = DecodeLzmaRaw(in.get(), inSize, raw.get(), outSize);
    EXPECT_EQ(produced, result == DECODE_DONE ? count : 0);
    EXPECT_TRUE(std::equal(out.get(), out.get() + produced, raw.get()));
    return {result, produced, Bytes(raw.get(), raw.get() + produced)};
}

Decoded Reference(const Bytes& region, uint32_t outSize) {
    Bytes out(outSize);
    uint32_t produced =
        lzma_reference::Decode(region.data(), static_cast<uint32_t>(region.size()), out.data(), outSize);
    out.resize(produced);
    return {produced ? DECODE_DONE : DECODE_DATA_ERROR, produced, out};
}

// Our decode, after checking that liblzma gives the same count and bytes.
Decoded DecodeBoth(const Bytes& region, uint32_t outSize, const std::string& what) {
    Decoded ours = Ours(region, outSize);
    Decoded reference = Reference(region, outSize);
    EXPECT_EQ(ours.produced, reference.produced) << what;
    EXPECT_TRUE(ours.bytes == reference.bytes) << what;
    return ours;
}

Bytes Prefix(const Bytes& data, size_t size) {
    return Bytes(data.begin(), data.begin() + std::min(size, data.size()));
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const Bytes g_data = SampleData(200000);

}  // namespace

TEST(LzmaDecoder, RoundTripsPayloadsCompressedAsTheBuilderDoes) {
    // Code, text and incompressible bytes, as in real packages.
    Bytes code = ReadFileBytes(MARROWBY_STUB_PATH);
    for (const char* source :
         {"/src/package/lzma_decoder.cpp", "/src/package/catalog.cpp", "/tools/marrowby/build.cpp"}) {
        Bytes text = ReadFileBytes(std::string(MARROWBY_SOURCE_DIR) + source);
        code.insert(code.end(), text.begin(), text.end());
    }
    ASSERT_GT(code.size(), 20000u);
    Bytes mixed = SampleData(150000, 7);
    Bytes noise = Random(60000, 99);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 70000, 0);
    mixed.insert(mixed.end(), code.begin(), code.end());

    for (const Bytes* payload : {&code, &mixed}) {
        Bytes region = marrowby::CompressRegion(*payload, marrowby::LzmaSettings{});
        Decoded decoded = DecodeBoth(region, static_cast<uint32_t>(payload->size()), "payload");
        EXPECT_EQ(decoded.result, DECODE_DONE);
        EXPECT_TRUE(decoded.bytes == *payload);
    }
}

TEST(LzmaDecoder, DecodesEveryLcLpPbWithAndWithoutEndMarker) {
    const Bytes data = SampleData(20000, 3);
    for (uint32_t lc = 0; lc <= 4; ++lc) {
        for (uint32_t lp = 0; lc + lp <= 4; ++lp) {
            for (uint32_t pb = 0; pb <= 4; ++pb) {
                for (bool endMarker : {false, true}) {
                    Decoded decoded = Ours(Encode(data, endMarker, lc, lp, pb), static_cast<uint32_t>(data.size()));
                    EXPECT_TRUE(decoded.bytes == data) << lc << " " << lp << " " << pb << " " << endMarker;
                }
            }
        }
    }
}

TEST(LzmaDecoder, EveryPropertiesByteGetsLiblzmasVerdict) {
    // Streams of lc 0 lp 0 pb 0 and of lc 3 lp 0 pb 2: under other properties they
    // decode to other bytes or fail, and liblzma must agree either way.
    const Bytes data = SampleData(3000, 5);
    for (const Bytes& intact : {Encode(data, true, 0, 0, 0), Encode(data, false)}) {
        for (uint32_t props = 0; props < 256; ++props) {
            Bytes region = intact;
            region[0] = static_cast<uint8_t>(props);
            Decoded decoded = DecodeBoth(region, static_cast<uint32_t>(data.size()), "props " + std::to_string(props));
            bool unsupported = props >= LZMA_PROPS_LIMIT || props % 9 + props / 9 % 5 > LZMA_LCLP_LIMIT;
            EXPECT_EQ(decoded.result == DECODE_UNSUPPORTED, unsupported) << props;
        }
    }
}

TEST(LzmaDecoder, EndsAtTheOutputsEndOrAtTheEndMarker) {
    const uint32_t size = static_cast<uint32_t>(g_data.size());
    const Bytes marked = Encode(g_data, true), unmarked = Encode(g_data, false);
    // The marker makes the two streams differ; without it the encoder wrote none.
    ASSERT_GT(marked.size(), unmarked.size());
    struct Case {
        const char* what;
        const Bytes* region;
        uint32_t outSize;
        uint32_t produced;
    };
    const Case cases[] = {
        {"marker after the output's end", &marked, size - 1000, size - 1000},
        {"marker right at the output's end", &marked, size, size},
        {"marker one byte before the output's end", &marked, size + 1, size},
        {"marker far before the output's end", &marked, size + 100000, size},
        {"no marker, output shorter", &unmarked, size / 2, size / 2},
        {"no marker, output as long as the data", &unmarked, size, size},
        // The input runs out before the output is full.
        {"no marker, output longer", &unmarked, size + 1, 0},
        {"an empty output", &marked, 0, 0},
    };
    for (const Case& c : cases) {
        Decoded decoded = DecodeBoth(*c.region, c.outSize, c.what);
        EXPECT_EQ(decoded.produced, c.produced) << c.what;
        EXPECT_TRUE(decoded.bytes == Prefix(g_data, c.produced)) << c.what;
    }
}

TEST(LzmaDecoder, AMatchCutByTheOutputsEndGivesItsFirstBytes) {
    // "abc" and one match of 273 bytes, the longest; the output ends at every byte
    // inside it, and the block's end must stop the copy there.
    for (bool endMarker : {false, true}) {
        LzmaWriter w(3, 0, 2, 4096);
        w.Literals({'a', 'b', 'c'});
        w.Match(2, 273);
        if (endMarker) w.EndMarker();
        Bytes region = w.Finish();
        const Bytes& data = w.data();
        ASSERT_EQ(data.size(), 276u);
        for (uint32_t outSize = 4; outSize <= data.size(); ++outSize) {
            Decoded decoded = DecodeBoth(region, outSize, "output " + std::to_string(outSize));
            ASSERT_EQ(decoded.produced, outSize);
            ASSERT_TRUE(decoded.bytes == Prefix(data, outSize));
        }
    }
}

TEST(LzmaDecoder, TruncationNearTheEndGetsLiblzmasVerdict) {
    // The range coder takes a byte only when a bit needs it, so a stream missing its
    // last bytes may still decode in full: the verdict must be liblzma's at every cut.
    const Bytes data = SampleData(50000, 11);
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (bool endMarker : {false, true}) {
        Bytes intact = Encode(data, endMarker);
        uint32_t succeeded = 0;
        for (uint32_t cut = 0; cut <= 40; ++cut) {
            Bytes region(intact.begin(), intact.end() - cut);
            for (uint32_t outSize : {size - 1, size, size + 7}) {
                std::string what = "cut " + std::to_string(cut) + " output " + std::to_string(outSize);
                succeeded += DecodeBoth(region, outSize, what).produced != 0;
            }
        }
        // Some cuts still decode, and the deeper ones do not.
        EXPECT_GT(succeeded, 0u);
        EXPECT_LT(succeeded, 41u * 3);
    }
    // A short stream cut at every length.
    Bytes small = Encode(SampleData(700, 2), true);
    for (size_t length = 0; length <= small.size(); ++length) {
        DecodeBoth(Bytes(small.begin(), small.begin() + length), 700, "length " + std::to_string(length));
    }
}

TEST(LzmaDecoder, FailsOnDamagedRegions) {
    const uint32_t size = static_cast<uint32_t>(g_data.size());
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
    };
    const Case cases[] = {
        {"cut short", [](Bytes& r) { r.resize(r.size() / 2); }},
        {"only the property bytes", [](Bytes& r) { r.resize(LZMA_PROPS_SIZE); }},
        {"range coder start cut", [](Bytes& r) { r.resize(LZMA_PROPS_SIZE + 4); }},
        // A range coder whose first byte is not 0 is corrupt from the start.
        {"first range coder byte 1", [](Bytes& r) { r[LZMA_PROPS_SIZE] = 1; }},
        {"first range coder byte 0x80", [](Bytes& r) { r[LZMA_PROPS_SIZE] = 0x80; }},
        {"first range coder byte 0xFF", [](Bytes& r) { r[LZMA_PROPS_SIZE] = 0xFF; }},
        // Damage noticed after half of the output: what came before does not count.
        {"corrupt middle",
         [](Bytes& r) {
             for (size_t i = 0; i < 8; ++i) r[r.size() / 2 + i] ^= 0xFF;
         }},
    };
    for (bool endMarker : {true, false}) {
        Bytes intact = Encode(g_data, endMarker);
        for (const Case& c : cases) {
            Bytes region = intact;
            c.edit(region);
            Decoded decoded = DecodeBoth(region, size, c.what);
            EXPECT_EQ(decoded.result, DECODE_DATA_ERROR) << c.what << (endMarker ? " (marked)" : " (unmarked)");
        }
    }
}

TEST(LzmaDecoder, InputShorterThanThePropertyBytesFails) {
    Bytes region = Encode(g_data, true);
    for (uint32_t length = 0; length < LZMA_PROPS_SIZE; ++length) {
        EXPECT_EQ(Ours(Bytes(region.begin(), region.begin() + length), 100).result, DECODE_DATA_ERROR) << length;
    }
}

TEST(LzmaDecoder, AMatchMustReachOnlyBytesProduced) {
    struct Case {
        const char* what;
        std::function<void(LzmaWriter&)> write;
        bool valid;
    };
    const Case cases[] = {
        {"a match before any byte", [](LzmaWriter& w) { w.Match(0, 2); }, false},
        {"a repeat before any byte", [](LzmaWriter& w) { w.Rep(0, 2); }, false},
        {"a short repeat before any byte", [](LzmaWriter& w) { w.ShortRep(); }, false},
        {"three bytes, distance 2",
         [](LzmaWriter& w) {
             w.Literals({1, 2, 3});
             w.Match(2, 5);
         },
         true},
        {"three bytes, distance 3",
         [](LzmaWriter& w) {
             w.Literals({1, 2, 3});
             w.Match(3, 2);
         },
         false},
        {"three bytes, distance 100000",
         [](LzmaWriter& w) {
             w.Literals({1, 2, 3});
             w.Match(100000, 2);
         },
         false},
        // The first repeat's distance is 0, the last byte.
        {"one byte, a repeat",
         [](LzmaWriter& w) {
             w.Literal(7);
             w.Rep(0, 4);
             w.ShortRep();
         },
         true},
        {"repeats of older distances",
         [](LzmaWriter& w) {
             w.Literals({1, 2, 3, 4, 5});
             w.Match(1, 2);
             w.Match(3, 3);
             w.Rep(1, 2);
             w.Rep(2, 2);
             w.Rep(3, 2);
         },
         true},
    };
    for (const Case& c : cases) {
        LzmaWriter w(3, 0, 2, 4096);
        c.write(w);
        w.EndMarker();
        Decoded decoded = DecodeBoth(w.Finish(), 1000, c.what);
        EXPECT_EQ(decoded.result, c.valid ? DECODE_DONE : DECODE_DATA_ERROR) << c.what;
        if (c.valid) EXPECT_TRUE(decoded.bytes == w.data()) << c.what;
    }
}

TEST(LzmaDecoder, AMatchMustFitTheDictionaryLiblzmaAllocates) {
    // liblzma's dictionary is the field, at least 4 KiB, rounded up to 16: distance
    // (counted from 0) must be below it.
    struct Case {
        uint32_t field;
        uint32_t distance;
        bool valid;
    };
    const Case cases[] = {
        {0, 4095, true},       {0, 4096, false},         {1, 4095, true},           {4095, 4096, false},
        {4096, 4095, true},    {4096, 4096, false},      {4097, 4111, true},        {4097, 4112, false},
        {4112, 4111, true},    {4112, 4112, false},      {4113, 4127, true},        {4113, 4128, false},
        {1 << 20, 4999, true}, {0x60000000, 4999, true}, {0xFFFFFFF0u, 4999, true}, {0xFFFFFFFFu, 4999, true},
    };
    const Bytes literals = Random(5000, 17);
    for (const Case& c : cases) {
        LzmaWriter w(3, 0, 2, c.field);
        w.Literals(literals);
        w.Match(c.distance, 3);
        w.Literal(9);
        Bytes region = w.Finish();
        std::string what = "field " + std::to_string(c.field) + " distance " + std::to_string(c.distance);
        // liblzma allocates the whole dictionary: it is asked only where that is cheap.
        Decoded decoded = c.field <= (1u << 20) ? DecodeBoth(region, 5004, what) : Ours(region, 5004);
        EXPECT_EQ(decoded.result, c.valid ? DECODE_DONE : DECODE_DATA_ERROR) << what;
        if (c.valid) EXPECT_TRUE(decoded.bytes == w.data()) << what;
    }
}

TEST(LzmaDecoder, TheSymbolAfterAFullOutputIsStillChecked) {
    // liblzma reads one more symbol when the output fills at a symbol's end: a match in
    // it that does not fit, or an end marker with more behind it, fails the decode.
    struct Case {
        const char* what;
        std::function<void(LzmaWriter&)> after;
        bool valid;
    };
    const Case cases[] = {
        {"a literal", [](LzmaWriter& w) { w.Literal(1); }, true},
        {"a match that fits", [](LzmaWriter& w) { w.Match(5, 2); }, true},
        {"a match beyond the data", [](LzmaWriter& w) { w.Match(50, 2); }, false},
        {"a short repeat", [](LzmaWriter& w) { w.ShortRep(); }, true},
        {"a repeat", [](LzmaWriter& w) { w.Rep(0, 3); }, true},
        {"a clean end marker", [](LzmaWriter& w) { w.EndMarker(); }, true},
        {"an end marker with a literal behind it",
         [](LzmaWriter& w) {
             w.EndMarker();
             w.Literal(1);
         },
         false},
    };
    const Bytes literals = Random(10, 3);
    // The output fills with a literal, or with a match that ends right there.
    for (uint32_t lastMatch : {0, 4}) {
        for (const Case& c : cases) {
            LzmaWriter w(3, 0, 2, 4096);
            w.Literals(Prefix(literals, literals.size() - lastMatch));
            if (lastMatch) w.Match(1, lastMatch);
            c.after(w);
            std::string what = std::string(c.what) + (lastMatch ? " after a match" : " after a literal");
            Decoded decoded = DecodeBoth(w.Finish(), static_cast<uint32_t>(literals.size()), what);
            EXPECT_EQ(decoded.result, c.valid ? DECODE_DONE : DECODE_DATA_ERROR) << what;
        }
    }
}

TEST(LzmaDecoder, RunningOutOfInputInTheSymbolAfterAFullOutputIsNoFailure) {
    LzmaWriter w(3, 0, 2, 4096);
    w.Literals(Random(10, 4));
    w.Match(5000, 2);  // beyond the data
    Bytes intact = w.Finish();
    uint32_t succeeded = 0;
    for (size_t length = LZMA_PROPS_SIZE + 5; length <= intact.size(); ++length) {
        Decoded decoded = DecodeBoth(Bytes(intact.begin(), intact.begin() + length), 10, std::to_string(length));
        succeeded += decoded.result == DECODE_DONE;
    }
    // Cut inside the match the decode succeeds; whole, it fails.
    EXPECT_GT(succeeded, 0u);
    EXPECT_EQ(Ours(intact, 10).result, DECODE_DATA_ERROR);
}

TEST(LzmaDecoder, AnEndMarkerWithRangeCoderBytesLeftFails) {
    LzmaWriter w(3, 0, 2, 4096);
    w.Literals(Random(300, 8));
    w.EndMarker();
    w.Literals(Random(40, 9));
    Decoded decoded = DecodeBoth(w.Finish(), 1000, "marker, then literals");
    EXPECT_EQ(decoded.result, DECODE_DATA_ERROR);
}

TEST(LzmaDecoder, ShortStreamsCutAtEveryLengthGetLiblzmasVerdict) {
    // Many short streams, so that the last symbols end in every state of the range
    // coder: whether the end marker's last byte, or the next symbol's, is needed.
    for (uint32_t count = 0; count < 40; ++count) {
        for (bool endMarker : {false, true}) {
            LzmaWriter w(3, 0, 2, 4096);
            w.Literals(Random(count, count + 1));
            if (count > 4) w.Match(count % 4, 2 + count % 5);
            if (endMarker) w.EndMarker();
            Bytes intact = w.Finish();
            uint32_t size = static_cast<uint32_t>(w.data().size());
            for (size_t length = 0; length <= intact.size(); ++length) {
                Bytes region(intact.begin(), intact.begin() + length);
                for (uint32_t outSize : {size, size + 1}) {
                    std::string what = std::to_string(count) + (endMarker ? " marked" : "") + " cut to " +
                                       std::to_string(length) + " output " + std::to_string(outSize);
                    DecodeBoth(region, outSize, what);
                }
            }
        }
    }
}

TEST(LzmaDecoder, DecodesInStepsAsInOne) {
    const Bytes region = Encode(g_data, true);
    const uint32_t size = static_cast<uint32_t>(g_data.size());
    struct Case {
        uint32_t step;
        uint32_t outSize;
        bool damaged;
    };
    const Case cases[] = {{1, 5000, false}, {4096, size, false}, {65536, size + 10, false}, {777, size, true}};
    for (const Case& c : cases) {
        Bytes damaged = region;
        if (c.damaged) damaged[region.size() * 3 / 4] ^= 0x55;
        Decoded whole = Ours(damaged, c.outSize);

        Bytes out(c.outSize);
        LzmaDecoder decoder;
        DecodeResult result =
            LzmaDecoderInit(&decoder, damaged.data(), static_cast<uint32_t>(damaged.size()), out.data(), c.outSize);
        uint32_t runs = 0;
        for (uint32_t limit = c.step; result == DECODE_MORE; limit += c.step, ++runs) {
            result = LzmaDecoderRun(&decoder, limit);
            // A step ends at its limit, or up to one match of 273 bytes beyond.
            if (result == DECODE_MORE)
                ASSERT_TRUE(decoder.produced >= limit && decoder.produced < limit + 273) << limit;
        }
        EXPECT_EQ(LzmaDecoderRun(&decoder, c.outSize), result);  // the end repeats
        LzmaDecoderEnd(&decoder);
        EXPECT_GE(runs, std::min(c.outSize, size) / c.step / 2);
        EXPECT_EQ(result, whole.result) << c.step;
        if (result == DECODE_DONE) {
            EXPECT_EQ(decoder.produced, whole.produced);
            EXPECT_TRUE(Prefix(out, decoder.produced) == whole.bytes) << c.step;
        }
    }
}
