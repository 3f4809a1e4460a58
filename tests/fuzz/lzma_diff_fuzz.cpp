// Our LZMA1 decoder against liblzma's: the same verdict and the same bytes on every
// region, and the same when decoded in steps. The input is one of two kinds:
//   byte 0 even: a raw region: bytes 1-3 the output size and the step, the rest the
//     region, its dictionary field capped so that liblzma's dictionary stays small;
//   byte 0 odd: a generated one: bytes 1-7 pick lc, lp, pb, the end marker, the
//     preset, the dictionary, the output size against the data's, a step and up to
//     three edits of the stream; the rest expands into data that liblzma encodes.
// Every buffer is a heap copy of exactly its size, so that the sanitizer sees any
// access beyond the input or the output.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "lzma_reference.h"
#include "package/lzma_decoder.h"
#include "package/package.h"

namespace {

using lzma_reference::Bytes;

constexpr uint32_t DICTIONARY_CAP = 1 << 20;
constexpr uint32_t OUTPUT_CAP = 1 << 20;
constexpr size_t DATA_CAP = 1 << 16;

uint32_t ReadU32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Literal bytes and copies from earlier data, so that liblzma's encoder writes every
// kind of symbol: a byte below 0xC0 is itself; one at 0xC0 or above copies (b & 0x3F)
// * 4 + 2 bytes from the distance in the next two bytes, scaled by a third.
Bytes Expand(const uint8_t* p, size_t size) {
    Bytes data;
    for (size_t i = 0; i < size && data.size() < DATA_CAP; ++i) {
        if (p[i] < 0xC0 || i + 3 >= size || data.empty()) {
            data.push_back(p[i]);
            continue;
        }
        size_t length = (p[i] & 0x3F) * 4 + 2;
        size_t distance = ((p[i + 1] | p[i + 2] << 8) << (p[i + 3] & 7)) % data.size() + 1;
        i += 3;
        for (size_t k = 0; k < length && data.size() < DATA_CAP; ++k) data.push_back(data[data.size() - distance]);
    }
    return data;
}

struct Outcome {
    uint32_t produced;
    Bytes bytes;
};

Outcome RunOurs(const uint8_t* in, uint32_t inSize, uint32_t outSize, uint32_t step) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize + !outSize]);
    uint32_t produced = DecodeLzmaRaw(in, inSize, out.get(), outSize);
    Outcome outcome{produced, Bytes(out.get(), out.get() + produced)};

    // In steps: the same end, the same bytes, and each step reaches its limit.
    std::unique_ptr<uint8_t[]> stepped(new uint8_t[outSize + !outSize]);
    LzmaDecoder decoder;
    DecodeResult result = LzmaDecoderInit(&decoder, in, inSize, stepped.get(), outSize);
    for (uint32_t limit = step; result == DECODE_MORE; limit += step) {
        result = LzmaDecoderRun(&decoder, limit);
        if (result == DECODE_MORE && decoder.produced < limit) abort();
        if (decoder.produced > outSize) abort();
    }
    uint32_t steppedCount = result == DECODE_DONE ? decoder.produced : 0;
    LzmaDecoderEnd(&decoder);
    if (steppedCount != produced || memcmp(stepped.get(), out.get(), produced) != 0) abort();
    return outcome;
}

Outcome RunReference(const uint8_t* in, uint32_t inSize, uint32_t outSize) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize + !outSize]);
    uint32_t produced = lzma_reference::Decode(in, inSize, out.get(), outSize);
    return {produced, Bytes(out.get(), out.get() + produced)};
}

void Compare(const Bytes& region, uint32_t outSize, uint32_t step) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[region.size() + region.empty()]);
    std::copy(region.begin(), region.end(), in.get());
    uint32_t inSize = static_cast<uint32_t>(region.size());
    Outcome ours = RunOurs(in.get(), inSize, outSize, step);
    Outcome reference = RunReference(in.get(), inSize, outSize);
    if (ours.produced != reference.produced || ours.bytes != reference.bytes) abort();
}

void CapDictionary(Bytes& region) {
    if (region.size() < LZMA_PROPS_SIZE || ReadU32(&region[1]) <= DICTIONARY_CAP) return;
    uint32_t capped = ReadU32(&region[1]) % DICTIONARY_CAP;
    for (int i = 0; i < 4; ++i) region[1 + i] = static_cast<uint8_t>(capped >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    if (!(data[0] & 1)) {
        uint32_t outSize = (data[1] | data[2] << 8 | (data[0] & 0x1E) << 15) % (OUTPUT_CAP + 1);
        uint32_t step = data[3] * 64 + 1;
        Bytes region(data + 4, data + size);
        CapDictionary(region);
        Compare(region, outSize, step);
        return 0;
    }

    lzma_reference::EncodeOptions options;
    options.lc = data[1] % 5;
    options.lp = data[1] / 5 % (5 - options.lc);
    options.pb = data[1] / 25 % 5;
    options.endMarker = data[2] & 1;
    options.preset = (data[2] >> 1 & 7) % 7;
    options.dictionarySize = 4096u << (data[2] >> 4) % 5;
    Bytes payload = Expand(data + 8, size - 8);
    Bytes region = lzma_reference::Encode(payload, options);
    if (region.empty()) abort();
    // The output against the data: equal, a little shorter or longer, or far off.
    int32_t delta = static_cast<int8_t>(data[3]);
    if (data[4] & 1) delta *= 97;
    int64_t outSize = std::clamp<int64_t>(static_cast<int64_t>(payload.size()) + delta, 0, OUTPUT_CAP);
    uint32_t step = (data[4] >> 1) * 97 + 1;
    // Edits: a byte changed, the stream cut short, the dictionary field set small.
    for (int edit = 0; edit < (data[5] & 3); ++edit) {
        uint32_t at = (data[6] | data[7] << 8) * (edit + 1) % region.size();
        switch (data[5] >> (2 + 2 * edit) & 3) {
            case 0:
                region[at] ^= static_cast<uint8_t>(data[7] | 1);
                break;
            case 1:
                region.resize(std::max<size_t>(at, LZMA_PROPS_SIZE));
                break;
            case 2:
                region[1] = data[6];
                region[2] = data[7] & 0x3F;
                region[3] = region[4] = 0;
                break;
            default:
                region.push_back(data[6]);
                break;
        }
    }
    CapDictionary(region);
    Compare(region, static_cast<uint32_t>(outSize), step);
    return 0;
}
