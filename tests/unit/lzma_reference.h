// liblzma as the oracle of the decoder's tests and fuzzer: its encoder makes the
// streams, and its raw LZMA1 decoder, run the way the stub ran it before it had a
// decoder of its own, gives the verdict ours must match.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "package/format.h"

namespace lzma_reference {

using Bytes = std::vector<uint8_t>;

struct EncodeOptions {
    uint32_t lc = 3, lp = 0, pb = 2;
    uint32_t dictionarySize = 1 << 20;
    uint32_t preset = 6;
    bool endMarker = false;
};

// A compressed region: five property bytes, then the raw stream. The LZMA1 filter
// always ends with a marker; LZMA1EXT with the size set writes none. Empty when
// liblzma refuses the options.
inline Bytes Encode(const uint8_t* data, size_t size, const EncodeOptions& o) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, o.preset)) return {};
    options.lc = o.lc;
    options.lp = o.lp;
    options.pb = o.pb;
    options.dict_size = o.dictionarySize;
    Bytes region(LZMA_PROPS_SIZE);
    lzma_filter props[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_encode(&props[0], region.data()) != LZMA_OK) return {};
    if (!o.endMarker) {
        options.ext_flags = 0;
        options.ext_size_low = static_cast<uint32_t>(size);
        options.ext_size_high = static_cast<uint32_t>(uint64_t{size} >> 32);
    }
    lzma_filter filters[2] = {{o.endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return {};
    Bytes packed(size + size / 2 + 1024);
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = packed.data();
    stream.avail_out = packed.size();
    lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    packed.resize(packed.size() - stream.avail_out);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) return {};
    region.insert(region.end(), packed.begin(), packed.end());
    return region;
}

inline Bytes Encode(const Bytes& data, const EncodeOptions& o) {
    return Encode(data.data(), data.size(), o);
}

// The stub's former decode: liblzma's raw decoder with the LZMA1 filter, run over all
// the input until the output is full or the stream ends. Returns the bytes produced,
// 0 after any error; a run that makes no progress ends in LZMA_BUF_ERROR.
// allocator (may be null: the C library's) is the decode benchmark's way to give
// liblzma the stub's heap.
inline uint32_t Decode(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                       const lzma_allocator* allocator = nullptr) {
    if (inSize < LZMA_PROPS_SIZE) return 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], allocator, in, LZMA_PROPS_SIZE) != LZMA_OK) return 0;
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = allocator;
    uint32_t produced = 0;
    if (lzma_raw_decoder(&stream, filters) == LZMA_OK) {
        stream.next_in = in + LZMA_PROPS_SIZE;
        stream.avail_in = inSize - LZMA_PROPS_SIZE;
        stream.next_out = out;
        stream.avail_out = outSize;
        lzma_ret result = LZMA_OK;
        while (stream.avail_out && result == LZMA_OK) result = lzma_code(&stream, LZMA_RUN);
        if (result == LZMA_OK || result == LZMA_STREAM_END)
            produced = outSize - static_cast<uint32_t>(stream.avail_out);
    }
    lzma_end(&stream);
    if (allocator)
        allocator->free(allocator->opaque, filters[0].options);
    else
        free(filters[0].options);
    return produced;
}

}  // namespace lzma_reference
