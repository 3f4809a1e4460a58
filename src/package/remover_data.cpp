/*
 * Accepts a block by its size and little-endian header fields, summing its bytes last.
 */
#include "package/remover_data.h"

#include "package/package.h"

static uint32_t ReadU32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool AcceptRemoverData(const uint8_t* data, uint32_t size) {
    // Checked first: a shorter size would wrap the subtraction below.
    if (size < REMOVER_DATA_HEADER_SIZE || size > REMOVER_DATA_LIMIT) return false;
    uint32_t blockSize = size - REMOVER_DATA_HEADER_SIZE;
    return ReadU32(data) == REMOVER_DATA_MAGIC && ReadU32(data + 4) == blockSize && !ReadU32(data + 12) &&
           ByteSum(data + REMOVER_DATA_HEADER_SIZE, blockSize) == ReadU32(data + 8);
}
