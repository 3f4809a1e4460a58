// Finding, decoding and verifying the appended package.
#pragma once

#include "runtime/state.h"

// Portable core ----------------------------------------------------------------

// Searches the TAIL_SIZE bytes in front of E for the trailer's magic, from the end
// back to MAGIC_LOWEST_POSITION; the highest hit wins. Returns its tail position, or
// -1. A lower hit would put the trailer's start outside the tail: outside the format.
int FindTrailerMagic(const uint8_t* tail);

// Where the package lies in the file, read from the trailer in the tail.
struct PackageLocation {
    uint32_t magicPosition;  // in the tail
    uint32_t trailerOffset;  // in the file
    uint32_t regionOffset;   // in the file: the compressed region's first byte
    uint32_t checksum;
    uint32_t unpackedSize;
    uint32_t packedSize;
    uint32_t reserved;
};

enum LocateResult {
    LOCATE_OK,
    LOCATE_NO_MAGIC,          // no trailer within the tail
    LOCATE_REGION_TOO_LARGE,  // packedSize reaches in front of the file
};

// Reads the trailer from tail, the TAIL_SIZE bytes in front of file offset end
// (end >= TAIL_SIZE), and works out where the compressed region starts.
LocateResult LocatePackage(const uint8_t* tail, uint32_t end, PackageLocation* location);

uint32_t ByteSum(const uint8_t* data, uint32_t length);

// Decodes a compressed region (5 property bytes + raw LZMA1) into out, stopping after
// outSize bytes or at an end marker. Returns the bytes produced; 0 after any error.
uint32_t DecodeLzmaRaw(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);

// Decodes an entry's name into out, terminator included, as the extraction writes it.
// Returns the units written with the terminator; 0 when it does not fit or decode.
int DecodeEntryName(const FileEntry* entry, char16_t* out, int room);

// The platform's text conversion (the system's on Windows; a stand-in for UTF-8 and
// single-byte code pages in native builds) -------------------------------------

// Whether the system can convert codePage (0: the machine's ANSI code page).
bool IsKnownCodePage(uint32_t codePage);
// Decodes size bytes (-1: up to and with the terminator) of the package's 8-bit text
// (names, the license) into out (room units; with room 0, only counts), in the block's
// code page, or the machine's ANSI code page when it names none. Returns the units;
// 0 when they do not fit; TEXT_INVALID for bytes invalid in a named code page.
int DecodePackageText(const char* text, int size, char16_t* out, int room);
enum : int { TEXT_INVALID = -1 };

// Win32 edge --------------------------------------------------------------------

// Finds, decodes and checks the installer's own package; null when it is damaged or
// cannot be read. The block lives until the process ends.
uint8_t* LoadPackage();
