// The compressed region: five property bytes, then one raw LZMA1 stream without an
// end marker (the trailer carries the size).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "bytes.h"

namespace marrowby {

// liblzma presets: "fast" for development builds, "max" (9e) for what ships.
inline constexpr uint32_t PRESET_FAST = 1;
inline constexpr uint32_t PRESET_MAX = 9 | 0x80000000u;  // 9 | LZMA_PRESET_EXTREME

struct LzmaSettings {
    uint32_t preset = PRESET_MAX;
    uint32_t lc = 3, lp = 0, pb = 2;
};

struct LzmaProperties {
    uint32_t lc = 0, lp = 0, pb = 0, dictionarySize = 0;
};

// The smallest power of two that holds the whole block, within 4 KiB .. 64 MiB: the
// decoder's memory stays no larger than the block needs.
uint32_t DictionarySizeFor(uint64_t blockSize);

// Bytes read and written so far, as liblzma reports them, and the block's size.
using Progress = std::function<void(uint64_t in, uint64_t out, uint64_t total)>;

// Compresses the block at the settings' preset, with the dictionary DictionarySizeFor
// gives, or the preset's own when that is smaller. Throws Error on invalid settings.
Bytes CompressRegion(std::span<const uint8_t> block, const LzmaSettings& settings, const Progress& progress = {});

// Reads the five property bytes; throws Error when there are fewer or the first is 225+.
LzmaProperties ReadProperties(std::span<const uint8_t> region);

struct Decoded {
    Bytes data;
    size_t unusedInput = 0;  // compressed bytes after the stream's end
};

// Decodes unpackedSize bytes as the stub does; an end marker right after them is
// accepted. Throws Error when the stream is corrupt or ends early.
Decoded DecompressRegion(std::span<const uint8_t> region, uint32_t unpackedSize);

}  // namespace marrowby
