// Decoding the compressed region with liblzma's raw LZMA1 decoder. Its memory comes from
// the process heap through our C runtime pieces, whose calloc guards count * size.
#include <lzma.h>
#include <stdlib.h>

#include "package/package.h"

static void* LzmaAlloc(void*, size_t count, size_t size) {
    return calloc(count, size);
}

static void LzmaFree(void*, void* p) {
    free(p);
}

static const lzma_allocator g_lzmaAllocator = {LzmaAlloc, LzmaFree, nullptr};

// Runs the decoder until out is full or the stream ends. Returns the bytes produced,
// 0 after an error. When the input runs out first, the call after the one that used
// it up makes no progress, and liblzma reports that as LZMA_BUF_ERROR.
static uint32_t RunDecoder(lzma_stream* stream, uint8_t* out, uint32_t outSize) {
    stream->next_out = out;
    stream->avail_out = outSize;
    while (stream->avail_out) {
        lzma_ret result = lzma_code(stream, LZMA_RUN);
        if (result == LZMA_STREAM_END) break;
        if (result != LZMA_OK) return 0;
    }
    return outSize - static_cast<uint32_t>(stream->avail_out);
}

uint32_t DecodeLzmaRaw(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    if (inSize < LZMA_PROPS_SIZE) return 0;
    // Filled field by field: an initialiser list would leave a template in writable data.
    lzma_filter filters[2];
    filters[0].id = LZMA_FILTER_LZMA1;
    filters[0].options = nullptr;
    filters[1].id = LZMA_VLI_UNKNOWN;
    filters[1].options = nullptr;
    // liblzma refuses a properties byte of LZMA_PROPS_LIMIT or more, and also lc + lp
    // above 4, which the format allows: such a package fails like a corrupt one.
    if (lzma_properties_decode(&filters[0], &g_lzmaAllocator, in, LZMA_PROPS_SIZE) != LZMA_OK) return 0;

    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &g_lzmaAllocator;
    uint32_t produced = 0;
    if (lzma_raw_decoder(&stream, filters) == LZMA_OK) {
        stream.next_in = in + LZMA_PROPS_SIZE;
        stream.avail_in = inSize - LZMA_PROPS_SIZE;
        produced = RunDecoder(&stream, out, outSize);
    }
    lzma_end(&stream);
    LzmaFree(nullptr, filters[0].options);
    return produced;
}
