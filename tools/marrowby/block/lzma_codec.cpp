// The LZMA1 encoder (liblzma, raw, no end marker) and the decoder the stub itself runs,
// for reading back.
#include "block/lzma_codec.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <lzma.h>

#include "base/error.h"
#include "package/format.h"
#include "package/lzma_decoder.h"

namespace marrowby {
namespace {

constexpr size_t CHUNK = 256 << 10;
static_assert(PRESET_NORMAL == (5 | LZMA_PRESET_EXTREME) && PRESET_MAX == (9 | LZMA_PRESET_EXTREME),
              "the header spells liblzma's flag out");

std::string LzmaMessage(lzma_ret ret) {
    switch (ret) {
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_OPTIONS_ERROR:
            return "unsupported options";
        case LZMA_DATA_ERROR:
            return "corrupt data";
        case LZMA_OK:  // LZMA_FINISH without the stream's end: the input ran out
        case LZMA_BUF_ERROR:
            return "the stream ends early";
        default:
            return "liblzma error " + std::to_string(static_cast<int>(ret));
    }
}

struct Stream {
    lzma_stream s = LZMA_STREAM_INIT;
    ~Stream() { lzma_end(&s); }
};

}  // namespace

uint32_t DictionarySizeFor(uint64_t blockSize, uint32_t cap) {
    uint64_t size = LZMA_DICTIONARY_MIN;
    while (size < blockSize && size < cap) size *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(size, std::max<uint32_t>(cap, LZMA_DICTIONARY_MIN)));
}

namespace {

// The encoder's options for the block: the preset, the dictionary, lc/lp/pb, the size.
lzma_options_lzma EncoderOptions(uint64_t blockSize, const LzmaSettings& settings) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, settings.preset))
        throw Error("liblzma has no preset " + std::to_string(settings.preset & LZMA_PRESET_LEVEL_MASK));
    // "normal" and "max" take the dictionary that holds the block (up to the cap), whatever
    // their presets say; "fast" keeps its preset's 1 MiB when that is smaller: twice as quick.
    uint32_t wanted = DictionarySizeFor(blockSize, settings.dictionaryCap);
    options.dict_size = settings.preset == PRESET_FAST ? std::min(options.dict_size, wanted) : wanted;
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    options.ext_flags = 0;  // LZMA1EXT: no end marker, the trailer's unpackedSize ends the stream
    options.ext_size_low = static_cast<uint32_t>(blockSize);
    options.ext_size_high = static_cast<uint32_t>(blockSize >> 32);
    return options;
}

// Feeds the block through the encoder piece by piece, pushing what it writes.
void Encode(lzma_stream& s, uint64_t blockSize, const Pull& pull, const Push& push, const Progress& progress) {
    uint64_t pulled = 0;
    bool ended = false;
    std::vector<uint8_t> out(CHUNK);
    for (;;) {
        if (s.avail_in == 0 && !ended) {
            std::span<const uint8_t> piece = pull();
            s.next_in = piece.data();
            s.avail_in = piece.size();
            pulled += piece.size();
            ended = piece.empty();
            if (pulled > blockSize || (ended && pulled != blockSize))
                throw Error("the block gave " + std::to_string(pulled) + " bytes where its layout has " +
                            std::to_string(blockSize));
        }
        s.next_out = out.data();
        s.avail_out = out.size();
        lzma_ret ret = lzma_code(&s, ended ? LZMA_FINISH : LZMA_RUN);
        if (size_t made = out.size() - s.avail_out) push({out.data(), made});
        if (progress) {
            uint64_t read = 0, written = 0;
            lzma_get_progress(&s, &read, &written);
            progress(read, written + LZMA_PROPS_SIZE, blockSize);
        }
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) throw Error("LZMA compression failed: " + LzmaMessage(ret));
    }
}

}  // namespace

uint64_t CompressStream(uint64_t blockSize, const Pull& pull, const Push& push, const LzmaSettings& settings,
                        const Progress& progress) {
    lzma_options_lzma options = EncoderOptions(blockSize, settings);
    // LZMA1 ends its stream with the marker; LZMA1EXT with the size set writes none.
    lzma_filter filters[] = {{settings.endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                             {LZMA_VLI_UNKNOWN, nullptr}};

    // liblzma writes LZMA1EXT's properties in the classic five-byte form.
    uint8_t properties[LZMA_PROPS_SIZE];
    if (lzma_ret ret = lzma_properties_encode(filters, properties); ret != LZMA_OK)
        throw Error("cannot encode the LZMA properties: " + LzmaMessage(ret));

    Stream stream;
    if (lzma_ret ret = lzma_raw_encoder(&stream.s, filters); ret != LZMA_OK) {
        std::string hint;
        if (ret == LZMA_MEM_ERROR)
            hint = " (the encoder needs about 11 times the " + std::to_string(options.dict_size >> 20) +
                   " MiB dictionary; [compression] dictionary_mib lowers it)";
        throw Error("cannot start the LZMA encoder (lc " + std::to_string(settings.lc) + ", lp " +
                    std::to_string(settings.lp) + ", pb " + std::to_string(settings.pb) + "): " + LzmaMessage(ret) +
                    hint);
    }
    push(properties);
    Encode(stream.s, blockSize, pull, push, progress);
    return stream.s.total_out + LZMA_PROPS_SIZE;
}

Bytes CompressRegion(std::span<const uint8_t> block, const LzmaSettings& settings, const Progress& progress) {
    Bytes region;
    size_t given = 0;
    CompressStream(
        block.size(),
        [&] {
            // In slices, so that the progress follows the encoder.
            std::span<const uint8_t> piece = block.subspan(given, std::min(CHUNK, block.size() - given));
            given += piece.size();
            return piece;
        },
        [&](std::span<const uint8_t> piece) { region.insert(region.end(), piece.begin(), piece.end()); }, settings,
        progress);
    return region;
}

LzmaProperties ReadProperties(std::span<const uint8_t> region) {
    if (region.size() < LZMA_PROPS_SIZE)
        throw Error("the compressed region has " + std::to_string(region.size()) + " bytes, fewer than the " +
                    std::to_string(LZMA_PROPS_SIZE) + " property bytes");
    uint32_t d = region[0];
    if (d >= LZMA_PROPS_LIMIT) throw Error("the LZMA properties byte " + std::to_string(d) + " is 225 or more");
    LzmaProperties p;
    p.lc = d % 9;
    p.lp = d / 9 % 5;
    p.pb = d / 45;
    p.dictionarySize = GetU32(region, 1);
    return p;
}

Decoded DecompressRegion(std::span<const uint8_t> region, uint32_t unpackedSize) {
    ReadProperties(region);
    // The stub's decoder: raw LZMA1 with an optional end marker, stopped as soon as
    // unpackedSize bytes are out, whatever follows them.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_ret ret = lzma_properties_decode(&filters[0], nullptr, region.data(), LZMA_PROPS_SIZE); ret != LZMA_OK)
        throw Error("cannot use the LZMA properties: " + LzmaMessage(ret));
    // A window larger than the output holds nothing more: the same verdicts, less memory.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    options->dict_size = std::min(options->dict_size, std::max<uint32_t>(unpackedSize, LZMA_DICTIONARY_MIN));
    Stream stream;
    lzma_ret ret = lzma_raw_decoder(&stream.s, filters);
    free(filters[0].options);  // the decoder keeps its own copy
    if (ret != LZMA_OK) throw Error("cannot start the LZMA decoder: " + LzmaMessage(ret));

    Decoded decoded;
    lzma_stream& s = stream.s;
    s.next_in = region.data() + LZMA_PROPS_SIZE;
    s.avail_in = region.size() - LZMA_PROPS_SIZE;
    // The block is taken once, at its full size: growing it would copy it.
    decoded.data.resize(unpackedSize);
    s.next_out = decoded.data.data();
    s.avail_out = unpackedSize;
    // When the input runs out, the call after the one that used it up makes no
    // progress, and liblzma answers LZMA_BUF_ERROR.
    while (ret == LZMA_OK && s.total_out < unpackedSize) ret = lzma_code(&s, LZMA_RUN);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END) throw Error("the LZMA stream cannot be decoded: " + LzmaMessage(ret));
    if (s.total_out != unpackedSize)
        throw Error("the LZMA stream ends after " + std::to_string(s.total_out) + " of " +
                    std::to_string(unpackedSize) + " bytes");
    decoded.data.resize(static_cast<size_t>(s.total_out));
    decoded.unusedInput = s.avail_in;
    return decoded;
}

std::optional<std::string> StubDecoderProblem(std::span<const uint8_t> region, std::span<uint8_t> block) {
    // The stub's decoder writes into the block itself, slice by slice, each slice kept
    // aside first and compared: a second block would double the memory.
    constexpr uint32_t SLICE = 1 << 20, MATCH_REACH = 273;
    const uint32_t size = static_cast<uint32_t>(block.size());
    Bytes kept(SLICE + MATCH_REACH);
    LzmaDecoder decoder;
    DecodeResult result =
        LzmaDecoderInit(&decoder, region.data(), static_cast<uint32_t>(region.size()), block.data(), size);
    bool same = true;
    for (uint32_t checked = 0; result == DECODE_MORE && same;) {
        uint32_t limit = std::min(size, checked + SLICE);
        uint32_t reach = std::min(size, limit + MATCH_REACH);  // a match runs at most this far past the limit
        std::copy(block.begin() + checked, block.begin() + reach, kept.begin());
        result = LzmaDecoderRun(&decoder, limit);
        uint32_t produced = std::min(decoder.produced, reach);
        same = std::equal(block.begin() + checked, block.begin() + produced, kept.begin());
        std::copy(kept.begin(), kept.begin() + (reach - checked), block.begin() + checked);  // the block as it was
        checked = produced;
    }
    uint32_t produced = decoder.produced;
    LzmaDecoderEnd(&decoder);
    if (!same) return "the stub's decoder gives other bytes than liblzma";
    switch (result) {
        case DECODE_DONE:
            break;
        case DECODE_UNSUPPORTED:
            return "the stub's decoder refuses the LZMA properties";
        case DECODE_NO_MEMORY:
            return "the stub's decoder has no memory for its tables";
        default:
            return "the stub's decoder finds the compressed region corrupt or cut short";
    }
    if (produced != size)
        return "the stub's decoder ends after " + std::to_string(produced) + " of " + std::to_string(size) + " bytes";
    return std::nullopt;
}

}  // namespace marrowby
