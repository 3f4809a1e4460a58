// The compressed region: five property bytes, then one raw LZMA1 stream without an
// end marker (the trailer carries the size).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.h"

namespace marrowby {

// The dictionary's cap in MiB: by default, and the most the manifest may set (liblzma's
// encoder takes no more).
constexpr uint32_t DICTIONARY_CAP_DEFAULT_MIB = 256;
constexpr uint32_t DICTIONARY_CAP_MAX_MIB = 1536;
// liblzma presets: "fast" for development builds; "normal" (5e), the default, for what
// ships; "max" (9e), which on the measured payloads took 5-10% longer for at most 0.01%
// less (README, Figures).
inline constexpr uint32_t PRESET_FAST = 1;
inline constexpr uint32_t PRESET_NORMAL = 5 | 0x80000000u;  // 5 | LZMA_PRESET_EXTREME
inline constexpr uint32_t PRESET_MAX = 9 | 0x80000000u;

struct LzmaSettings {
    uint32_t preset = PRESET_NORMAL;
    uint32_t lc = 3, lp = 0, pb = 2;
    bool endMarker = false;  // the builder writes none; the test corpus holds one stream with it
    uint32_t dictionaryCap = DICTIONARY_CAP_DEFAULT_MIB << 20;  // bytes
};

struct LzmaProperties {
    uint32_t lc = 0, lp = 0, pb = 0, dictionarySize = 0;
};

// The smallest power of two that holds the whole block, at least 4 KiB and at most cap.
// The stub decodes into the block itself, so a dictionary as large as the block costs
// it nothing; the encoder needs about 11 times the dictionary in memory.
uint32_t DictionarySizeFor(uint64_t blockSize, uint32_t cap = DICTIONARY_CAP_DEFAULT_MIB << 20);

// Bytes read and written so far, as liblzma reports them, and the block's size.
using Progress = std::function<void(uint64_t in, uint64_t out, uint64_t total)>;

// The block's bytes in order, a piece a call (valid until the next call); empty at its end.
using Pull = std::function<std::span<const uint8_t>()>;
// Takes the region's bytes in order, a piece a call.
using Push = std::function<void(std::span<const uint8_t>)>;

// Compresses the blockSize bytes that pull gives at the settings' preset, with the
// dictionary DictionarySizeFor gives, or the preset's own when that is smaller, and
// pushes the region (the property bytes first) as the encoder makes it; returns its
// size. The output depends on the bytes alone, never on how they are cut into pieces.
// Throws Error on invalid settings, and when pull gives another count than blockSize.
uint64_t CompressStream(uint64_t blockSize, const Pull& pull, const Push& push, const LzmaSettings& settings,
                        const Progress& progress = {});

// CompressStream of a block at hand.
Bytes CompressRegion(std::span<const uint8_t> block, const LzmaSettings& settings, const Progress& progress = {});

// Reads the five property bytes; throws Error when there are fewer or the first is 225+.
LzmaProperties ReadProperties(std::span<const uint8_t> region);

struct Decoded {
    Bytes data;
    size_t unusedInput = 0;  // compressed bytes left unread behind the decoded ones
};

// Decodes unpackedSize bytes as the stub does: whatever follows them (an end marker,
// more of the stream) is left unread. Throws Error when the stream is corrupt or ends
// early. The output grows with what the stream yields, so an unpackedSize that claims
// more costs no memory.
Decoded DecompressRegion(std::span<const uint8_t> region, uint32_t unpackedSize);

// What the stub's own decoder makes of the region: nothing when it gives exactly block
// (what DecompressRegion gave), otherwise why not, so that verify refuses what the stub
// would refuse. It decodes over block itself, one slice at a time, and leaves it as it was.
std::optional<std::string> StubDecoderProblem(std::span<const uint8_t> region, std::span<uint8_t> block);

}  // namespace marrowby
