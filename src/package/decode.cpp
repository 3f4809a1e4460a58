// The loader's view of the decoder: the bytes produced, 0 after any error.
#include "package/lzma_decoder.h"
#include "package/package.h"

uint32_t DecodeLzmaRaw(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    uint32_t produced = 0;
    return DecodeLzma(in, inSize, out, outSize, &produced) == DECODE_DONE ? produced : 0;
}
