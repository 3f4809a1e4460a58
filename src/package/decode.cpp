// The loader's view of the decoder, and the loader's steps on bytes at hand.
#include "package/catalog.h"
#include "package/lzma_decoder.h"
#include "package/package.h"
#include "runtime/memory.h"

uint32_t DecodeLzmaRaw(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    uint32_t produced = 0;
    return DecodeLzma(in, inSize, out, outSize, &produced) == DECODE_DONE ? produced : 0;
}

bool DecodeBlock(const uint8_t* region, const PackageLocation& location, uint8_t* block, DecodeProgress progress) {
    uint32_t total = location.unpackedSize;
    LzmaDecoder decoder;
    DecodeResult result = LzmaDecoderInit(&decoder, region, location.packedSize, block, total);
    uint32_t sum = 0;
    const uint8_t* released = region;
    while (result == DECODE_MORE) {
        uint32_t from = decoder.produced;
        uint32_t left = total - from;
        result = LzmaDecoderRun(&decoder, from + (left < DECODE_STEP ? left : DECODE_STEP));
        // Summed while the step's bytes are still in the cache, not in a second pass over
        // the whole block; a step writes no byte before from again.
        sum += ByteSum(block + from, decoder.produced - from);
        if (progress) progress(decoder.produced, total);
        // The stream is read once, front to back: what lies behind goes back, so that a
        // silent run, which writes while it decodes, holds little of the stream beside the
        // block. (Near its end the decoder reads from a copy of its own, outside the stream.)
        if (decoder.in > released && decoder.in <= region + location.packedSize)
            released = ReleasePages(released, decoder.in);
    }
    LzmaDecoderEnd(&decoder);
    return result == DECODE_DONE && decoder.produced == total && sum == location.checksum;
}

LoadResult LoadPackageBlock(const uint8_t* region, const PackageLocation& location, uint8_t* block,
                            DecodeProgress progress) {
    if (!DecodeBlock(region, location, block, progress)) return LOAD_BLOCK_DAMAGED;
    static_assert(int{LOAD_CATALOG_DAMAGED} == CATALOG_DAMAGED && int{LOAD_NO_MEMORY} == CATALOG_NO_MEMORY, "");
    return static_cast<LoadResult>(ParseCatalog(block, location.unpackedSize, location.unpackedSize));
}
