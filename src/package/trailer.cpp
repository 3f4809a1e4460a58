// The trailer search, its location arithmetic and the byte sum: plain loops over bytes
// the loader has read. The builder's reader calls the same functions.
#include "package/package.h"

static uint32_t ReadU32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int FindTrailerMagic(const uint8_t* tail) {
    for (int n = MAGIC_HIGHEST_POSITION; n >= static_cast<int>(MAGIC_LOWEST_POSITION); --n) {
        if (ReadU32(tail + n) == TRAILER_MAGIC) return n;
    }
    return -1;
}

LocateResult LocatePackage(const uint8_t* tail, uint32_t end, PackageLocation* location) {
    int n = FindTrailerMagic(tail);
    if (n < 0) return LOCATE_NO_MAGIC;
    uint32_t start = static_cast<uint32_t>(n) - offsetof(PackageTrailer, magic);  // in the tail
    const uint8_t* trailer = tail + start;
    location->magicPosition = static_cast<uint32_t>(n);
    location->trailerOffset = end - TAIL_SIZE + start;
    location->checksum = ReadU32(trailer + offsetof(PackageTrailer, checksum));
    location->unpackedSize = ReadU32(trailer + offsetof(PackageTrailer, unpackedSize));
    location->packedSize = ReadU32(trailer + offsetof(PackageTrailer, packedSize));
    location->reserved = ReadU32(trailer + offsetof(PackageTrailer, reserved));
    // A packed size reaching in front of the file would wrap the start offset.
    if (location->packedSize > location->trailerOffset) return LOCATE_REGION_TOO_LARGE;
    location->regionOffset = location->trailerOffset - location->packedSize;
    return LOCATE_OK;
}

uint32_t ByteSum(const uint8_t* data, uint32_t length) {
    uint32_t sum = 0;
    // Four bytes a step, as two pairs of 16-bit lanes: a step adds at most 2 * 255 to a
    // lane, so 128 steps fit before the lanes are added up. A byte at a time, the sum
    // of a large block took a fortieth of its decoding time.
    while (length >= 4) {
        uint32_t steps = length / 4 < 128 ? length / 4 : 128;
        uint32_t lanes = 0;
        length -= steps * 4;
        do {
            uint32_t word = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
            lanes += (word & 0x00FF00FF) + (word >> 8 & 0x00FF00FF);
            data += 4;
        } while (--steps);
        sum += (lanes & 0xFFFF) + (lanes >> 16);
    }
    while (length--) sum += *data++;
    return sum;
}
