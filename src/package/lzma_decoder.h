// A one-shot decoder of raw LZMA1: the whole compressed region is in memory, and the
// output buffer is the dictionary, so there is no dictionary of its own and nothing is
// copied twice. It gives the verdict of liblzma's raw LZMA1 decoder run until the
// output is full or the stream ends:
//   - the output fills: done. When it fills at a symbol's end, one more symbol is read,
//     as far as the input goes, and fails the decode if it is a match beyond the bytes
//     produced or the dictionary, or an end marker with range-coder bytes left over;
//   - an end marker before that: done, with the bytes in front of it (fewer than the
//     output holds: the caller compares the count);
//   - the input runs out first, or the data is corrupt: failure.
// Nothing is read past the input or written past the output, whatever the data.
#pragma once

#include <stdint.h>

enum DecodeResult : uint32_t {
    DECODE_MORE,         // the output limit was reached; Run again for the rest
    DECODE_DONE,         // the output is full, or the end marker came first
    DECODE_DATA_ERROR,   // corrupt data, or the input ran out before the end
    DECODE_UNSUPPORTED,  // a properties byte of 225 or more, or lc + lp above 4
    DECODE_NO_MEMORY,    // no room for the probability tables
};

enum : uint32_t {
    // Input bytes one symbol can take at most: 48 bits and the end marker's last
    // byte. Further than this from the input's end, bits are decoded unchecked.
    LZMA_INPUT_MARGIN = 64,
    LZMA_LCLP_LIMIT = 4,  // lc + lp beyond this is refused, as liblzma refuses it
    // liblzma's smallest dictionary, which it uses for any field below; the builder
    // writes no smaller one.
    LZMA_DICTIONARY_MIN = 4096,
};

// The decoder's state between runs. Plain data for the caller's stack; it must stay
// where it is from Init to End, and its fields are the decoder's own except produced.
struct LzmaDecoder {
    const uint8_t* in;      // the next input byte
    const uint8_t* inSafe;  // up to here a whole symbol's bytes are at hand; in the tail, inEnd
    const uint8_t* inEnd;   // the end of the input bytes, in the input or in tail
    uint8_t* out;
    uint32_t outSize;
    uint32_t produced;  // bytes written to out so far
    uint32_t range, code;
    uint32_t state;
    uint32_t rep[4];
    uint32_t dictionarySize;  // a distance must be below this and below produced
    uint32_t lc, lpMask, pbMask;
    uint16_t* probs;
    DecodeResult result;
    // The last input bytes, copied with zero bytes behind them, so that the symbols
    // there decode unchecked too; a symbol that used a zero byte ran out of input.
    uint8_t tail[2 * LZMA_INPUT_MARGIN];
};

// Reads the five property bytes and the range coder's first five bytes of in (the
// compressed region) and sets the decoder up to fill out. Returns DECODE_MORE when
// ready. After any result, LzmaDecoderEnd releases what Init took.
DecodeResult LzmaDecoderInit(LzmaDecoder* decoder, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);

// Decodes until at least outLimit bytes are out (a match may run up to 272 bytes
// further, never past outSize), or to the end, or to an error. Returns DECODE_MORE
// while output is left to decode; after that it repeats its final result.
DecodeResult LzmaDecoderRun(LzmaDecoder* decoder, uint32_t outLimit);

void LzmaDecoderEnd(LzmaDecoder* decoder);

// The whole decode in one call; *produced is the count written (meaningful on DONE).
DecodeResult DecodeLzma(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t* produced);
