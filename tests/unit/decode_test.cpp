// Decoding compressed regions made with liblzma's own encoder: with and without an
// end marker, cut short, with bad property bytes.
#include <gtest/gtest.h>
#include <lzma.h>

#include <memory>
#include <string>
#include <vector>

#include "package/package.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes SampleData(size_t size) {
    Bytes data(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        // Text-like: repeats for the matcher, noise for the literals.
        data[i] = (i / 64) % 3 ? static_cast<uint8_t>("installer payload "[i % 18]) : static_cast<uint8_t>(x >> 24);
    }
    return data;
}

// A compressed region: 5 property bytes, then the raw stream. The LZMA1 filter writes
// an end marker; LZMA1EXT with the size set writes none.
Bytes Compress(const Bytes& data, bool endMarker) {
    lzma_options_lzma options;
    EXPECT_FALSE(lzma_lzma_preset(&options, 6));
    options.dict_size = 1 << 20;
    lzma_filter props[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes region(LZMA_PROPS_SIZE);
    EXPECT_EQ(lzma_properties_encode(&props[0], region.data()), LZMA_OK);

    if (!endMarker) {
        options.ext_flags = 0;
        options.ext_size_low = static_cast<uint32_t>(data.size());
        options.ext_size_high = 0;
    }
    lzma_filter filters[2] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
    Bytes packed(data.size() + data.size() / 2 + 1024);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = packed.data();
    stream.avail_out = packed.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    packed.resize(packed.size() - stream.avail_out);
    lzma_end(&stream);
    region.insert(region.end(), packed.begin(), packed.end());
    return region;
}

// Decodes from a heap copy of exactly the region's size into an output of exactly
// outSize bytes, so that the sanitizer sees any access beyond either.
uint32_t Decode(const Bytes& region, uint32_t outSize, Bytes* out = nullptr) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[region.size() + !region.size()]);
    std::copy(region.begin(), region.end(), in.get());
    std::unique_ptr<uint8_t[]> output(new uint8_t[outSize + !outSize]);
    uint32_t produced = DecodeLzmaRaw(in.get(), static_cast<uint32_t>(region.size()), output.get(), outSize);
    if (out) out->assign(output.get(), output.get() + produced);
    return produced;
}

const Bytes g_data = SampleData(200000);

}  // namespace

TEST(DecodeLzmaRaw, DecodesWithAndWithoutEndMarker) {
    for (bool endMarker : {true, false}) {
        Bytes region = Compress(g_data, endMarker);
        Bytes out;
        EXPECT_EQ(Decode(region, static_cast<uint32_t>(g_data.size()), &out), g_data.size()) << endMarker;
        EXPECT_EQ(out, g_data) << endMarker;
    }
}

TEST(DecodeLzmaRaw, StopsWhereTheOutputOrTheStreamEnds) {
    const uint32_t size = static_cast<uint32_t>(g_data.size());
    Bytes marked = Compress(g_data, true), unmarked = Compress(g_data, false);
    // The marker makes the two streams differ; without it the encoder wrote none.
    ASSERT_GT(marked.size(), unmarked.size());

    Bytes out;
    // A larger output: the end marker ends the stream early, with the bytes it holds.
    EXPECT_EQ(Decode(marked, size + 100, &out), size);
    EXPECT_EQ(out, g_data);
    // Without a marker the input runs out before the output is full: a failure.
    EXPECT_EQ(Decode(unmarked, size + 100), 0u);
    // A smaller output: decoding stops once it is full, whatever follows.
    for (const Bytes* region : {&marked, &unmarked}) {
        EXPECT_EQ(Decode(*region, size / 2, &out), size / 2);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), g_data.begin()));
    }
}

TEST(DecodeLzmaRaw, FailsOnDamagedRegions) {
    const uint32_t size = static_cast<uint32_t>(g_data.size());
    struct Case {
        const char* what;
        void (*edit)(Bytes&);
    };
    const Case cases[] = {
        // The input runs out before the output is full.
        {"cut short", [](Bytes& r) { r.resize(r.size() / 2); }},
        {"only the property bytes", [](Bytes& r) { r.resize(LZMA_PROPS_SIZE); }},
        // A range coder whose first byte is not 0 is corrupt from the start.
        {"corrupt start", [](Bytes& r) { r[LZMA_PROPS_SIZE] = 0x80; }},
        // Damage that the decoder notices after half of the output: what it wrote
        // before does not count.
        {"corrupt middle",
         [](Bytes& r) {
             for (size_t i = 0; i < 8; ++i) r[r.size() / 2 + i] ^= 0xFF;
         }},
        // Property bytes of 225 and more describe no lc, lp, pb triple.
        {"properties 225", [](Bytes& r) { r[0] = 225; }},
        {"properties 255", [](Bytes& r) { r[0] = 255; }},
        // Valid in the format, but lc + lp above 4 is beyond liblzma.
        {"lc 5 lp 0 pb 0", [](Bytes& r) { r[0] = 5; }},
        {"lc 3 lp 2 pb 2", [](Bytes& r) { r[0] = 3 + 9 * (2 + 5 * 2); }},
        {"lc 8 lp 4 pb 4", [](Bytes& r) { r[0] = 224; }},
    };
    for (bool endMarker : {true, false}) {
        Bytes intact = Compress(g_data, endMarker);
        for (const Case& c : cases) {
            Bytes region = intact;
            c.edit(region);
            EXPECT_EQ(Decode(region, size), 0u) << c.what << (endMarker ? " (marked)" : " (unmarked)");
        }
    }
}

TEST(DecodeLzmaRaw, InputShorterThanThePropertyBytesFails) {
    Bytes region = Compress(g_data, true);
    for (uint32_t length = 0; length < LZMA_PROPS_SIZE; ++length) {
        EXPECT_EQ(Decode(Bytes(region.begin(), region.begin() + length), 100), 0u) << length;
    }
}

TEST(DecodeLzmaRaw, DictionarySizeZeroCountsAsOne) {
    Bytes small = SampleData(3000);
    Bytes region = Compress(small, false);
    for (int i = 1; i < 5; ++i) region[i] = 0;
    Bytes out;
    EXPECT_EQ(Decode(region, static_cast<uint32_t>(small.size()), &out), small.size());
    EXPECT_EQ(out, small);
}
