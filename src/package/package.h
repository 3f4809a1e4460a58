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

// Told the bytes decoded so far, of total, while a block decodes.
typedef void (*DecodeProgress)(uint32_t decoded, uint32_t total);
enum : uint32_t { DECODE_STEP = 1u << 20 };

// Decodes the region into block in steps of DECODE_STEP, calling progress (when not null)
// after each. True when the whole block came out and its byte sum matches the trailer's:
// a stream that ends early is as damaged as a wrong sum.
bool DecodeBlock(const uint8_t* region, const PackageLocation& location, uint8_t* block, DecodeProgress progress);

// The loader on bytes at hand, shared by the installer and the builder's verify: the
// caller locates the package in the tail (LocatePackage) and reads the region it names
// (location.packedSize bytes); this decodes it into block (location.unpackedSize bytes)
// in steps of DECODE_STEP, calling progress (when not null) after each, checks that the
// whole block came out with the trailer's byte sum (a stream that ends early is as damaged
// as a wrong sum) and walks the catalog into g_state. The caller's own failures (a file or a buffer it cannot
// have) use the codes that are not this function's.
enum LoadResult {
    LOAD_OK,                // CATALOG_OK: its values first, so that the walk's result passes through
    LOAD_CATALOG_DAMAGED,   // CATALOG_DAMAGED: the block breaks a limit of the format
    LOAD_NO_MEMORY,         // CATALOG_NO_MEMORY, or no room for the block or the region
    LOAD_NO_MAGIC,          // LOCATE_NO_MAGIC: no trailer in the tail
    LOAD_REGION_TOO_LARGE,  // LOCATE_REGION_TOO_LARGE: packedSize reaches in front of the file
    LOAD_UNREADABLE,        // the caller could not read its image headers, the tail or the region
    LOAD_BLOCK_DAMAGED,     // the stream does not decode to unpackedSize bytes of the trailer's sum
};
LoadResult LoadPackageBlock(const uint8_t* region, const PackageLocation& location, uint8_t* block,
                            DecodeProgress progress);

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

// Native builds only: the conversion the stand-in hands over to, so that the builder's
// verify decodes names as its own reader does (its code pages include the double-byte
// ones the stand-in does not know). Null restores the stand-in.
struct PackageTextHook {
    bool (*isKnownCodePage)(uint32_t codePage);
    int (*decode)(const char* text, int size, char16_t* out, int room);  // as DecodePackageText
};
void SetPackageTextHook(const PackageTextHook* hook);

// Win32 edge --------------------------------------------------------------------

// Told the trailer's reserved field once the trailer is found, before anything is
// decoded; returns what is told the decoding's progress (may be null).
typedef DecodeProgress (*PackageFound)(uint32_t trailerBits);
// Finds, decodes and checks the installer's own package; null when it is damaged or
// cannot be read. The block lives until the process ends. A silent run (/S) has nobody
// waiting on a page: its block goes on decoding on a thread of its own once the catalog
// is out and has passed, and AwaitDecoded tells when the bytes an entry needs are there.
uint8_t* LoadPackage(PackageFound found);
// True once the block's bytes in front of end are decoded; false when the decoding ended
// short of them. AwaitDecoded(BLOCK_CHECKED) is the check of the whole stream: true once
// it is decoded with the trailer's byte sum. True at once unless a silent run decodes.
bool AwaitDecoded(uint32_t end);
enum : uint32_t { BLOCK_CHECKED = 0xFFFFFFFF };
