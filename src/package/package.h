// Finding, decoding and verifying the appended package.
#pragma once

#include "startup/state.h"

// Portable core ----------------------------------------------------------------

// Searches the TAIL_SIZE bytes in front of E for the trailer's magic, from the end
// back to MAGIC_LOWEST_POSITION; the highest hit wins. Returns its tail position, or
// -1. A lower hit would put the trailer's start outside the tail: outside the format.
int FindTrailerMagic(const uint8_t* tail);

uint32_t ByteSum(const uint8_t* data, uint32_t length);

// Decodes a compressed region (5 property bytes + raw LZMA1) into out, stopping after
// outSize bytes or at an end marker. Returns the bytes produced; 0 after any error.
uint32_t DecodeLzmaRaw(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);

// Win32 edge --------------------------------------------------------------------

uint8_t* LoadPackage();
uint32_t DecodePackage(CopyContext* context, uint32_t offset, uint32_t packedSize, uint8_t* out,
                       uint32_t unpackedSize);
int InitCopyContext(CopyContext* context, void* file);  // 0 when the scratch buffer is missing
