// What goes into a package, before it is laid out as a block, and what a block read
// back holds. The writer and the reader meet in these types.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "block/rules.h"

namespace marrowby {

// The contents of an entry: none (directory-only), a file to read, or bytes at hand.
using Content = std::variant<std::monostate, std::filesystem::path, Bytes>;

struct EntrySpec {
    std::string name;  // ANSI, already in the target code page
    uint32_t flags = 0;
    uint64_t lastWriteTime = 0;  // FILETIME
    Content content;
};

struct PackageSpec {
    uint16_t osMask = 0;
    uint16_t codePage = 65001;  // of the names and the license text; 0: the machine's ANSI code page
    uint8_t flags = 0;          // BH_ bits
    uint16_t licenseIndex = LICENSE_NONE;
    std::array<std::u16string, SETTING_COUNT> settings;
    std::vector<LanguageTexts> languages;
    std::vector<EntrySpec> entries;
};

// The block in two steps, so that the files can be read while the encoder works: the
// layout, which fixes everything in front of the contents (the entry table holds their
// offsets), then the contents themselves, read in order by a BlockSource.
struct BlockLayout {
    struct Stored {
        const Content* content = nullptr;  // into the PackageSpec, which must outlive the layout
        uint64_t size = 0;
        // The CRC-64 taken while looking for shared contents, checked again as the file is
        // read for the block; none for a size no other content has.
        std::optional<uint64_t> crc;
    };
    Bytes head;                  // header, entry table, texts and names
    std::vector<Stored> stored;  // the contents in block order, each once
    uint64_t size = 0;           // of the whole block
};

// Sizes every content, and finds the identical ones, which are stored once and shared by
// their entries: contents of one size are compared by CRC-64, and those whose CRCs agree
// byte by byte. Throws Error when a file cannot be read or the block would exceed
// maxSize bytes. tooLarge, when given, is called with the size the block would reach past
// maxSize, to throw an Error of its own; otherwise the block is refused as too large for
// the file.
BlockLayout LayOutBlock(const PackageSpec& package, uint64_t maxSize,
                        const std::function<void(uint64_t)>& tooLarge = nullptr);

// The layout's block, piece by piece: the head, then each stored content, read as it is
// needed. A file that has changed since the layout (another size, other contents where
// a CRC was taken, gone) is an Error, never a wrong block.
class ContentReader;
class BlockSource {
  public:
    explicit BlockSource(const BlockLayout& layout);
    ~BlockSource();
    BlockSource(const BlockSource&) = delete;
    BlockSource& operator=(const BlockSource&) = delete;

    // Fills out with up to capacity bytes of the block; fewer only at its end (0 there).
    size_t Read(uint8_t* out, size_t capacity);

  private:
    const BlockLayout& layout_;
    size_t headDone_ = 0, next_ = 0;  // the head's bytes given; the next stored content
    std::unique_ptr<ContentReader> reading_;
};

// LayOutBlock, then the whole block read at once.
Bytes WriteBlock(const PackageSpec& package, uint64_t maxSize, const std::function<void(uint64_t)>& tooLarge = nullptr);

// A block read back, with the positions of its pieces.
struct ParsedEntry {
    uint64_t lastWriteTime = 0;
    uint32_t flags = 0, reserved = 0, size = 0, nameOffset = 0, dataOffset = 0;
    std::string name;  // ANSI, as stored
};

struct ParsedBlock {
    uint32_t fileCount = 0;
    uint16_t osMask = 0, licenseIndex = 0, codePage = 0;
    uint8_t languageCount = 0, flags = 0;
    std::vector<ParsedEntry> entries;
    std::vector<LanguageTexts> languages;
    std::array<std::u16string, SETTING_COUNT> settings;
    uint32_t languagesOffset = 0, settingsOffset = 0, namesOffset = 0;
    uint32_t size = 0;
};

// Walks a block as the stub does, but checks every position against the block's size:
// throws Error naming the piece that does not fit. Entry contents are not copied; an
// entry whose contents lie outside the block is left for verify to report.
ParsedBlock ReadBlock(std::span<const uint8_t> block);

}  // namespace marrowby
