// The trailer search and the byte sum: plain loops over bytes the loader has read.
#include "package/package.h"

int FindTrailerMagic(const uint8_t* tail) {
    for (int n = MAGIC_HIGHEST_POSITION; n >= static_cast<int>(MAGIC_LOWEST_POSITION); --n) {
        const uint8_t* p = tail + n;
        uint32_t value = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        if (value == TRAILER_MAGIC) return n;
    }
    return -1;
}

uint32_t ByteSum(const uint8_t* data, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
    return sum;
}
