// Walks a PackageBlock front to back, in the stub's order, checking each position.
#include <cstddef>

#include "base/error.h"
#include "base/names.h"
#include "block/package.h"

namespace marrowby {
namespace {

// Turns the raw bytes of a block back into a ParsedBlock. The order of steps is fixed: the header
// gives the file and language counts that the next two steps loop over, and the texts carry no
// length, so the names area is found only by reading through them. Header, entries and texts share
// one Cursor, whose position moves on past what each step has read; the names are then reached by
// offset, without it. A read past the end throws an Error that says what was being read.
class Cursor {
  public:
    explicit Cursor(std::span<const uint8_t> block) : block_(block) {}

    size_t position() const { return at_; }
    // Comparing with the size less count, not at_ plus count, keeps the sum from wrapping; the
    // first test keeps the subtraction from going below zero. With 100 bytes and at_ 96, a count
    // of 4 passes and 5 throws, as 96 > 95.
    void Need(size_t count, const std::string& what) const {
        if (count > block_.size() || at_ > block_.size() - count)
            throw Error(what + " at offset " + std::to_string(at_) + " runs past the end of the " +
                        std::to_string(block_.size()) + "-byte block");
    }
    uint16_t U16(const std::string& what) {
        Need(2, what);
        at_ += 2;
        return GetU16(block_, at_ - 2);
    }
    std::u16string WideString(const std::string& what) {
        std::u16string text;
        // The zero unit is consumed but not stored, so the cursor ends behind it. Without a
        // terminator the loop ends in the throw from Need.
        for (char16_t unit; (unit = U16(what)) != 0;) text.push_back(unit);
        return text;
    }
    void Skip(size_t count, const std::string& what) {
        Need(count, what);
        at_ += count;
    }

  private:
    std::span<const uint8_t> block_;
    size_t at_ = 0;
};

void ReadHeader(std::span<const uint8_t> block, Cursor& cursor, ParsedBlock& parsed) {
    // The reads below index the block directly and not through the cursor, so the whole header is
    // checked first.
    cursor.Need(BLOCK_HEADER_SIZE, "the block header");
    parsed.fileCount = GetU32(block, offsetof(BlockHeader, fileCount));
    parsed.osMask = GetU16(block, offsetof(BlockHeader, osMask));
    parsed.licenseIndex = GetU16(block, offsetof(BlockHeader, licenseIndex));
    parsed.languageCount = block[offsetof(BlockHeader, languageCount)];
    parsed.flags = block[offsetof(BlockHeader, flags)];
    parsed.codePage = GetU16(block, offsetof(BlockHeader, codePage));
    cursor.Skip(BLOCK_HEADER_SIZE, "the block header");
}

void ReadEntries(std::span<const uint8_t> block, Cursor& cursor, ParsedBlock& parsed) {
    cursor.Need(uint64_t{FILE_ENTRY_SIZE} * parsed.fileCount, std::to_string(parsed.fileCount) + " file entries");
    for (uint32_t i = 0; i < parsed.fileCount; ++i) {
        // Counted from the block's start, so it holds only while the table directly follows the
        // header.
        size_t at = BLOCK_HEADER_SIZE + size_t{FILE_ENTRY_SIZE} * i;
        ParsedEntry e;
        e.lastWriteTime = GetU64(block, at + offsetof(FileEntry, lastWriteTime));
        e.flags = GetU32(block, at + offsetof(FileEntry, flags));
        e.reserved = GetU32(block, at + offsetof(FileEntry, reserved));
        e.size = GetU32(block, at + offsetof(FileEntry, size));
        e.nameOffset = GetU32(block, at + offsetof(FileEntry, nameOffset));
        e.dataOffset = GetU32(block, at + offsetof(FileEntry, dataOffset));
        parsed.entries.push_back(e);
    }
    cursor.Skip(size_t{FILE_ENTRY_SIZE} * parsed.fileCount, "the file entries");
}

// The languages' texts, then the settings.
void ReadTexts(Cursor& cursor, ParsedBlock& parsed) {
    parsed.languagesOffset = static_cast<uint32_t>(cursor.position());
    for (uint32_t l = 0; l < parsed.languageCount; ++l) {
        std::string where = "language " + std::to_string(l);
        LanguageTexts language;
        language.langId = cursor.U16(where + " LANGID");
        language.name = cursor.WideString(where + " name");
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s)
            language.strings[s] = cursor.WideString(where + " string " + std::string(SLOT_KEYS[s]));
        parsed.languages.push_back(std::move(language));
    }
    parsed.settingsOffset = static_cast<uint32_t>(cursor.position());
    for (uint32_t s = 0; s < SETTING_COUNT; ++s)
        parsed.settings[s] = cursor.WideString("setting " + std::string(SETTING_NAMES[s]));
    parsed.namesOffset = static_cast<uint32_t>(cursor.position());
}

// Each entry's name, where its offset into the names area points.
void ReadNames(std::span<const uint8_t> block, ParsedBlock& parsed) {
    for (uint32_t i = 0; i < parsed.fileCount; ++i) {
        ParsedEntry& e = parsed.entries[i];
        // Added in 64 bits, since two 32-bit values could wrap to a small offset that looks valid.
        uint64_t start = uint64_t{parsed.namesOffset} + e.nameOffset;
        uint64_t end = start;
        while (end < block.size() && block[end] != 0) ++end;
        // Also catches a start already beyond the block: the loop then never runs. An empty name
        // passes, as its terminator stands at start.
        if (end >= block.size())
            throw Error("the name of entry " + std::to_string(i) + " (names area offset " +
                        std::to_string(e.nameOffset) + ") has no terminator inside the block");
        e.name.assign(reinterpret_cast<const char*>(block.data()) + start, end - start);
    }
}

}  // namespace

ParsedBlock ReadBlock(std::span<const uint8_t> block) {
    ParsedBlock parsed;
    parsed.size = static_cast<uint32_t>(block.size());
    Cursor cursor(block);
    ReadHeader(block, cursor, parsed);
    ReadEntries(block, cursor, parsed);
    ReadTexts(cursor, parsed);
    ReadNames(block, parsed);
    return parsed;
}

}  // namespace marrowby
