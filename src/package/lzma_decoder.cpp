// The LZMA1 decoder. Built -O2 in the stub (the rest is -Oz): this loop is where the
// start-up time goes.
//
// The range coder normalises before each bit, as liblzma does, so it takes an input
// byte only when a bit needs it: a stream cut short fails exactly where liblzma's
// does. Bits are decoded without input checks while a whole symbol's bytes are at hand;
// the last bytes are decoded from a zero-padded copy (LzmaDecoder.tail), and a symbol
// that took a padding byte counts as having run out of input.
//
// The bits of literals and of the length, distance and alignment trees decode without
// a branch (RC_BIT_FLAT): their values are as good as random, and a mispredicted branch
// costs more than the masks. The choice bits between the kinds of symbol stay branches.
#include "package/lzma_decoder.h"

#include <string.h>

#include "package/format.h"
#include "runtime/memory.h"

namespace {

enum : uint32_t {
    BIT_MODEL_BITS = 11,
    BIT_MODEL_TOTAL = 1u << BIT_MODEL_BITS,
    MOVE_BITS = 5,
    RANGE_TOP = 1u << 24,

    STATES = 12,
    LITERAL_STATES = 7,  // states below this follow a literal
    POS_STATES_MAX = 16,
    MATCH_LEN_MIN = 2,
    LITERAL_CODER_SIZE = 0x300,
    DIST_STATES = 4,
    DIST_SLOT_BITS = 6,
    DIST_MODEL_START = 4,
    DIST_MODEL_END = 14,
    FULL_DISTANCES = 128,
    ALIGN_BITS = 4,
    END_MARKER = 0xFFFFFFFFu,                  // the distance that ends the stream
    FLAT_ZERO_OFFSET = 31u - BIT_MODEL_TOTAL,  // RC_BIT_FLAT's update after a 0

    // One length coder: two choice bits, then 8 low and 8 middle lengths for each
    // position state and 256 high ones.
    LEN_CHOICE = 0,
    LEN_CHOICE2 = 1,
    LEN_LOW = 2,
    LEN_MID = LEN_LOW + POS_STATES_MAX * 8,
    LEN_HIGH = LEN_MID + POS_STATES_MAX * 8,
    LEN_PROBS = LEN_HIGH + 256,

    // The probability table: the fixed part, then the literal coders.
    PROB_IS_MATCH = 0,
    PROB_IS_REP0_LONG = PROB_IS_MATCH + STATES * POS_STATES_MAX,
    PROB_IS_REP = PROB_IS_REP0_LONG + STATES * POS_STATES_MAX,
    PROB_IS_REP0 = PROB_IS_REP + STATES,
    PROB_IS_REP1 = PROB_IS_REP0 + STATES,
    PROB_IS_REP2 = PROB_IS_REP1 + STATES,
    PROB_DIST_SLOT = PROB_IS_REP2 + STATES,
    PROB_DIST_SPECIAL = PROB_DIST_SLOT + (DIST_STATES << DIST_SLOT_BITS),
    PROB_ALIGN = PROB_DIST_SPECIAL + FULL_DISTANCES - DIST_MODEL_END,
    PROB_MATCH_LEN = PROB_ALIGN + (1 << ALIGN_BITS),
    PROB_REP_LEN = PROB_MATCH_LEN + LEN_PROBS,
    PROB_LITERAL = PROB_REP_LEN + LEN_PROBS,
};

// The range coder's steps over the locals range, code, in and bound of DecodeSymbols.
#define RC_NORMALIZE() static_cast<void>(range < RANGE_TOP ? (range <<= 8, code = (code << 8) | *in++) : 0)
// The same without a branch, for the bits that decode without one: the byte is read
// either way, which the input margin allows.
#define RC_NORMALIZE_FLAT()                         \
    {                                               \
        uint32_t n_ = range < RANGE_TOP;            \
        uint32_t shift_ = n_ << 3;                  \
        range <<= shift_;                           \
        code = (code << shift_) | (*in & (0 - n_)); \
        in += n_;                                   \
    }
// Whether the next bit, of probability *prob, is 0; leaves bound for the update.
#define RC_IS_0(prob) (RC_NORMALIZE(), bound = (range >> BIT_MODEL_BITS) * *(prob), code < bound)
#define RC_UPDATE_0(prob) \
    range = bound;        \
    *(prob) += (BIT_MODEL_TOTAL - *(prob)) >> MOVE_BITS
#define RC_UPDATE_1(prob) \
    range -= bound;       \
    code -= bound;        \
    *(prob) -= *(prob) >> MOVE_BITS
// One bit without a branch on it, for the bits no predictor guesses well: bit is
// 1 when code is at or above bound, and masks the updates. The probability moves by
// one arithmetic shift either way: v - ((v - 2017) >> 5) is v + ((2048 - v) >> 5).
#define RC_BIT_FLAT(prob, symbol)                                                                                \
    {                                                                                                            \
        uint16_t* p_ = (prob);                                                                                   \
        RC_NORMALIZE_FLAT();                                                                                     \
        uint32_t v_ = *p_;                                                                                       \
        bound = (range >> BIT_MODEL_BITS) * v_;                                                                  \
        uint32_t mask_ = 0 - static_cast<uint32_t>(code >= bound);                                               \
        range = bound + ((range - bound - bound) & mask_);                                                       \
        code -= bound & mask_;                                                                                   \
        *p_ = static_cast<uint16_t>(v_ - (static_cast<int32_t>(v_ + (~mask_ & FLAT_ZERO_OFFSET)) >> MOVE_BITS)); \
        symbol = (symbol << 1) - mask_;                                                                          \
    }
// A bit tree of bits levels: symbol ends as 1 << bits plus the value.
#define RC_TREE(probs, bits, symbol)           \
    symbol = 1;                                \
    do {                                       \
        RC_BIT_FLAT((probs) + symbol, symbol); \
    } while (symbol < (1u << (bits)))
// The same, lowest bit first, adding the value to dest.
#define RC_REVERSE_TREE(probs, bits, dest)         \
    {                                              \
        uint32_t node_ = 1;                        \
        for (uint32_t i_ = 0; i_ < (bits); ++i_) { \
            RC_BIT_FLAT((probs) + node_, node_);   \
            dest += (node_ & 1) << i_;             \
        }                                          \
    }
// A match length, less MATCH_LEN_MIN, from the length coder at lenProbs.
#define RC_LENGTH(lenProbs, posState, len)          \
    {                                               \
        uint16_t* lp_ = (lenProbs);                 \
        if (RC_IS_0(lp_ + LEN_CHOICE)) {            \
            RC_UPDATE_0(lp_ + LEN_CHOICE);          \
            lp_ += LEN_LOW + ((posState) << 3);     \
            RC_TREE(lp_, 3, len);                   \
            len -= 8;                               \
        } else {                                    \
            RC_UPDATE_1(lp_ + LEN_CHOICE);          \
            if (RC_IS_0(lp_ + LEN_CHOICE2)) {       \
                RC_UPDATE_0(lp_ + LEN_CHOICE2);     \
                lp_ += LEN_MID + ((posState) << 3); \
                RC_TREE(lp_, 3, len);               \
            } else {                                \
                RC_UPDATE_1(lp_ + LEN_CHOICE2);     \
                lp_ += LEN_HIGH;                    \
                RC_TREE(lp_, 8, len);               \
                len -= 256 - 16;                    \
            }                                       \
        }                                           \
    }

// Continues from the last input bytes copied into the tail, zero bytes behind them.
const uint8_t* MoveToTail(LzmaDecoder* d, const uint8_t* in) {
    uint32_t left = static_cast<uint32_t>(d->inEnd - in);
    memcpy(d->tail, in, left);
    memset(d->tail + left, 0, sizeof d->tail - left);
    d->inSafe = d->inEnd = d->tail + left;
    return d->tail;
}

// Decodes symbols until limit bytes are out (DECODE_MORE) or the end. At outSize one
// more symbol is decoded, without writing it, as liblzma's decoder does when the
// output fills: it fails only on a distance that does not fit or an unclean end
// marker, and running out of input there is no failure.
DecodeResult DecodeSymbols(LzmaDecoder* d, uint32_t limit) {
    const uint8_t* in = d->in;
    uint32_t range = d->range, code = d->code, bound;
    uint8_t* const out = d->out;
    const uint32_t outSize = d->outSize;
    uint32_t pos = d->produced;
    uint32_t state = d->state;
    uint32_t rep0 = d->rep[0], rep1 = d->rep[1], rep2 = d->rep[2], rep3 = d->rep[3];
    uint16_t* const probs = d->probs;
    const uint32_t lc = d->lc, lpMask = d->lpMask, pbMask = d->pbMask;
    DecodeResult result;

    for (;;) {
        if (in > d->inSafe) {
            // In the tail a symbol that ends past inEnd took a padding byte.
            if (d->inSafe == d->inEnd) {
                result = DECODE_DATA_ERROR;
                break;
            }
            in = MoveToTail(d, in);
        }
        if (pos >= limit && pos < outSize) {
            result = DECODE_MORE;
            break;
        }
        const uint32_t posState = pos & pbMask;
        uint16_t* prob = probs + PROB_IS_MATCH + (state << 4) + posState;
        if (RC_IS_0(prob)) {
            RC_UPDATE_0(prob);
            uint32_t previous = pos ? out[pos - 1] : 0;
            prob = probs + PROB_LITERAL + LITERAL_CODER_SIZE * ((((pos & lpMask) << 8) + previous) >> (8 - lc));
            uint32_t symbol = 1;
            if (state < LITERAL_STATES) {
                // The two children's probabilities are read while the bit is decoded,
                // so that the next bit does not wait for a load.
                uint32_t v = prob[1];
                do {
                    RC_NORMALIZE_FLAT();
                    bound = (range >> BIT_MODEL_BITS) * v;
                    uint32_t pair;
                    memcpy(&pair, prob + symbol * 2, sizeof pair);
                    uint32_t mask = 0 - static_cast<uint32_t>(code >= bound);
                    range = bound + ((range - bound - bound) & mask);
                    code -= bound & mask;
                    prob[symbol] =
                        static_cast<uint16_t>(v - (static_cast<int32_t>(v + (~mask & FLAT_ZERO_OFFSET)) >> MOVE_BITS));
                    symbol = (symbol << 1) - mask;
                    v = (pair >> (mask & 16)) & 0xFFFF;
                } while (symbol < 0x100);
                state = state < 4 ? 0 : state - 3;
            } else {
                // After a match the byte at rep0 steers the coder while its bits agree:
                // offset is 0x100 while they do, 0 after.
                uint32_t matchByte = out[pos - rep0 - 1];
                uint32_t offset = 0x100;
                do {
                    matchByte <<= 1;
                    uint32_t matchBit = matchByte & offset;
                    RC_BIT_FLAT(prob + offset + matchBit + symbol, symbol);
                    // A 1 keeps offset where matchBit is 1, a 0 where it is 0.
                    offset &= ~(matchBit ^ (0 - (symbol & 1)));
                } while (symbol < 0x100);
                state = state < 10 ? state - 3 : state - 6;
            }
            if (pos == outSize) {
                result = DECODE_DONE;
                break;
            }
            out[pos++] = static_cast<uint8_t>(symbol);
            continue;
        }
        RC_UPDATE_1(prob);

        uint32_t len;
        uint16_t* lenProbs = probs + PROB_MATCH_LEN;
        prob = probs + PROB_IS_REP + state;
        if (RC_IS_0(prob)) {
            RC_UPDATE_0(prob);
            state = state < LITERAL_STATES ? 7 : 10;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
        } else {
            RC_UPDATE_1(prob);
            if (pos == 0) {
                result = DECODE_DATA_ERROR;  // nothing to repeat yet
                break;
            }
            prob = probs + PROB_IS_REP0 + state;
            if (RC_IS_0(prob)) {
                RC_UPDATE_0(prob);
                prob = probs + PROB_IS_REP0_LONG + (state << 4) + posState;
                if (RC_IS_0(prob)) {
                    RC_UPDATE_0(prob);
                    state = state < LITERAL_STATES ? 9 : 11;
                    if (pos == outSize) {
                        result = DECODE_DONE;
                        break;
                    }
                    out[pos] = out[pos - rep0 - 1];
                    ++pos;
                    continue;
                }
                RC_UPDATE_1(prob);
            } else {
                RC_UPDATE_1(prob);
                uint32_t distance;
                prob = probs + PROB_IS_REP1 + state;
                if (RC_IS_0(prob)) {
                    RC_UPDATE_0(prob);
                    distance = rep1;
                } else {
                    RC_UPDATE_1(prob);
                    prob = probs + PROB_IS_REP2 + state;
                    if (RC_IS_0(prob)) {
                        RC_UPDATE_0(prob);
                        distance = rep2;
                    } else {
                        RC_UPDATE_1(prob);
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            state = state < LITERAL_STATES ? 8 : 11;
            lenProbs = probs + PROB_REP_LEN;
        }
        // One length decode for both kinds keeps the loop small; a new distance follows.
        RC_LENGTH(lenProbs, posState, len);
        if (lenProbs == probs + PROB_MATCH_LEN) {
            uint32_t slot;
            prob = probs + PROB_DIST_SLOT + ((len < DIST_STATES ? len : DIST_STATES - 1) << DIST_SLOT_BITS);
            RC_TREE(prob, DIST_SLOT_BITS, slot);
            slot -= 1 << DIST_SLOT_BITS;
            if (slot < DIST_MODEL_START) {
                rep0 = slot;
            } else {
                uint32_t bits = (slot >> 1) - 1;
                rep0 = (2 | (slot & 1)) << bits;
                if (slot < DIST_MODEL_END) {
                    prob = probs + PROB_DIST_SPECIAL + rep0 - slot - 1;
                    RC_REVERSE_TREE(prob, bits, rep0);
                } else {
                    uint32_t direct = 0;
                    bits -= ALIGN_BITS;
                    do {
                        RC_NORMALIZE();
                        range >>= 1;
                        // A corrupt stream can hold code above range: no shortcut that
                        // assumes otherwise, so the bits stay liblzma's.
                        uint32_t bit = code >= range;
                        code -= range & (0 - bit);
                        direct = (direct << 1) + bit;
                    } while (--bits);
                    rep0 += direct << ALIGN_BITS;
                    prob = probs + PROB_ALIGN;
                    RC_REVERSE_TREE(prob, ALIGN_BITS, rep0);
                    if (rep0 == END_MARKER) {
                        RC_NORMALIZE();
                        if (in > d->inEnd) {
                            result = pos == outSize ? DECODE_DONE : DECODE_DATA_ERROR;
                        } else {
                            // The encoder's flush leaves code 0: anything else is damage.
                            result = code == 0 ? DECODE_DONE : DECODE_DATA_ERROR;
                        }
                        break;
                    }
                }
            }
            if (rep0 >= pos || rep0 >= d->dictionarySize) {
                // Past the end of the input this symbol is not the stream's any more.
                result = in > d->inEnd && pos == outSize ? DECODE_DONE : DECODE_DATA_ERROR;
                break;
            }
        }

        uint32_t room = outSize - pos;
        if (room == 0) {
            result = DECODE_DONE;
            break;
        }
        len += MATCH_LEN_MIN;
        bool full = len > room;
        if (full) len = room;
        uint8_t* to = out + pos;
        const uint8_t* from = to - rep0 - 1;
        pos += len;
        // Whole steps may write up to 7 bytes beyond len, never beyond out: each step
        // reads only bytes already written, as the distance is at least the step.
        uint32_t slack = room - len;
        if (rep0 >= 7 && slack >= 7) {
            for (;;) {
                uint32_t low, high;
                memcpy(&low, from, 4);
                memcpy(&high, from + 4, 4);
                memcpy(to, &low, 4);
                memcpy(to + 4, &high, 4);
                if (len <= 8) break;
                len -= 8;
                to += 8;
                from += 8;
            }
        } else if (rep0 >= 3 && slack >= 3) {
            for (;;) {
                uint32_t word;
                memcpy(&word, from, 4);
                memcpy(to, &word, 4);
                if (len <= 4) break;
                len -= 4;
                to += 4;
                from += 4;
            }
        } else if (rep0 == 0 && slack >= 3) {
            // A run of one byte, common in programs' padding.
            uint32_t word = *from * 0x01010101u;
            for (;;) {
                memcpy(to, &word, 4);
                if (len <= 4) break;
                len -= 4;
                to += 4;
            }
        } else {
            do {
                *to++ = *from++;
            } while (--len);
        }
        if (full) {
            // The output ended inside the match, and liblzma reads no further; unless
            // the match itself took a padding byte.
            result = in > d->inEnd ? DECODE_DATA_ERROR : DECODE_DONE;
            break;
        }
    }

    d->in = in;
    d->range = range;
    d->code = code;
    d->produced = pos;
    d->state = state;
    d->rep[0] = rep0;
    d->rep[1] = rep1;
    d->rep[2] = rep2;
    d->rep[3] = rep3;
    return result;
}

}  // namespace

// Runs once a decode: cold, so that gcc builds it for size (about 350 bytes less), and
// DecodeLzma, which calls it, too. The loop it sets up is built the same either way.
__attribute__((cold)) DecodeResult LzmaDecoderInit(LzmaDecoder* d, const uint8_t* in, uint32_t inSize, uint8_t* out,
                                                   uint32_t outSize) {
    memset(d, 0, sizeof *d);
    d->result = DECODE_DATA_ERROR;
    if (inSize < LZMA_PROPS_SIZE) return d->result;
    uint32_t props = in[0];
    if (props >= LZMA_PROPS_LIMIT) return d->result = DECODE_UNSUPPORTED;
    d->lc = props % 9;
    props /= 9;
    uint32_t lp = props % 5;
    uint32_t pb = props / 5;
    if (d->lc + lp > LZMA_LCLP_LIMIT) return d->result = DECODE_UNSUPPORTED;
    d->lpMask = (1u << lp) - 1;
    d->pbMask = (1u << pb) - 1;
    uint32_t dictionary = in[1] | in[2] << 8 | in[3] << 16 | static_cast<uint32_t>(in[4]) << 24;
    // liblzma's dictionary is at least 4 KiB and a multiple of 16; a distance must fit
    // it. A size that rounds past 32 bits limits nothing.
    if (dictionary < LZMA_DICTIONARY_MIN) dictionary = LZMA_DICTIONARY_MIN;
    d->dictionarySize = dictionary > 0xFFFFFFF0u ? 0xFFFFFFFFu : (dictionary + 15) & ~15u;
    d->out = out;
    d->outSize = outSize;
    // liblzma is not called with no room for output: nothing to check.
    if (outSize == 0) return d->result = DECODE_DONE;

    in += LZMA_PROPS_SIZE;
    inSize -= LZMA_PROPS_SIZE;
    // The range coder starts with a zero byte and four bytes of code.
    if (inSize < 5 || in[0] != 0) return d->result;
    d->code = static_cast<uint32_t>(in[1]) << 24 | in[2] << 16 | in[3] << 8 | in[4];
    d->range = 0xFFFFFFFFu;
    d->in = in + 5;
    d->inEnd = in + inSize;
    if (inSize - 5 > LZMA_INPUT_MARGIN) {
        d->inSafe = d->inEnd - LZMA_INPUT_MARGIN;
    } else {
        d->in = MoveToTail(d, d->in);
    }

    uint32_t count = PROB_LITERAL + (LITERAL_CODER_SIZE << (d->lc + lp));
    d->probs = static_cast<uint16_t*>(HeapAllocZero(count * sizeof(uint16_t)));
    if (!d->probs) return d->result = DECODE_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i) d->probs[i] = BIT_MODEL_TOTAL / 2;
    return d->result = DECODE_MORE;
}

DecodeResult LzmaDecoderRun(LzmaDecoder* d, uint32_t outLimit) {
    if (d->result != DECODE_MORE) return d->result;
    return d->result = DecodeSymbols(d, outLimit < d->outSize ? outLimit : d->outSize);
}

void LzmaDecoderEnd(LzmaDecoder* d) {
    if (d->probs) HeapFreeBlock(d->probs);
    d->probs = nullptr;
}

DecodeResult DecodeLzma(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t* produced) {
    LzmaDecoder decoder;
    DecodeResult result = LzmaDecoderInit(&decoder, in, inSize, out, outSize);
    if (result == DECODE_MORE) result = LzmaDecoderRun(&decoder, outSize);
    LzmaDecoderEnd(&decoder);
    *produced = decoder.produced;
    return result;
}
