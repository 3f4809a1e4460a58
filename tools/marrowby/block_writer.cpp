// Lays out the PackageBlock field by field, at the offsets format.h gives.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string_view>
#include <unordered_map>

#include "error.h"
#include "platform.h"
#include "package.h"

namespace marrowby {
namespace {

// The block as one growing byte vector, appended to in its final order. Positions are handed out
// as offsets, not pointers, because any growth may move the bytes.
class BlockBuilder {
  public:
    BlockBuilder(uint64_t maxSize, const std::function<void(uint64_t)>& tooLarge)
        : maxSize_(maxSize), tooLarge_(tooLarge) {}

    size_t size() const { return block_.size(); }
    Bytes& bytes() { return block_; }

    // Grows the block by count zero bytes and returns where they start.
    size_t Reserve(uint64_t count, const std::string& what) {
        // The caller's function runs first so that it can throw a message of its own. If it
        // returns, or none was given, the general error below still stops the block from growing
        // past maxSize_.
        if (block_.size() + count > maxSize_ && tooLarge_) tooLarge_(block_.size() + count);
        if (block_.size() + count > maxSize_)
            throw Error(what + " would make the package block " + std::to_string(block_.size() + count) +
                        " bytes long; at most " + std::to_string(maxSize_) +
                        " fit in an installer below 2 GiB with this stub");
        size_t at = block_.size();
        // The new bytes are zero, and the writers rely on it for the terminators behind texts and
        // names, which they leave out.
        block_.resize(at + count);
        return at;
    }

    void WideString(std::u16string_view text) {
        // One unit more than the text, for the terminator: "abc" takes 8 bytes, of which the loop
        // fills 6. An empty text still takes 2, which keeps its place in the sequence.
        size_t at = Reserve((text.size() + 1) * 2, "the texts");
        for (char16_t unit : text) {
            PutU16(block_, at, unit);
            at += 2;
        }
    }

    // Places the contents and returns their offset; identical contents already in the
    // block are shared instead.
    uint32_t Contents(const Content& content, uint32_t* size) {
        // The content is put at the end of the block first and only then compared with those
        // before it, so files and bytes at hand take the same path. A directory-only entry adds
        // nothing and gets size 0.
        size_t at = block_.size();
        if (const auto* path = std::get_if<std::filesystem::path>(&content))
            ReadFile(*path);
        else if (const auto* bytes = std::get_if<Bytes>(&content))
            std::copy(bytes->begin(), bytes->end(), block_.begin() + Reserve(bytes->size(), "the contents"));
        *size = static_cast<uint32_t>(block_.size() - at);
        std::string_view placed(reinterpret_cast<const char*>(block_.data()) + at, *size);
        // The hash only narrows the search. Equal hashes can belong to different contents, so
        // length and bytes decide, and each hash keeps a list of offset and size pairs.
        auto& sameHash = placed_[std::hash<std::string_view>{}(placed)];
        // Byte against byte: a char of the view against a byte of the block would differ
        // for every value above 127.
        for (auto [offset, length] : sameHash)
            if (length == *size && std::memcmp(placed.data(), block_.data() + offset, length) == 0) {
                // Takes the fresh copy off the end again and points the entry at the earlier one.
                // From here on `placed` refers to removed bytes and must not be used.
                block_.resize(at);
                return offset;
            }
        sameHash.push_back({static_cast<uint32_t>(at), *size});
        return static_cast<uint32_t>(at);
    }

  private:
    void ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw Error("cannot read " + Utf8(path) + ": " + std::strerror(errno));
        std::error_code ec;
        uintmax_t length = std::filesystem::file_size(path, ec);
        if (ec) throw Error("cannot read " + Utf8(path) + ": " + ec.message());
        // Room is made before reading, so a file that is too large is refused by its size alone,
        // with its path in the message.
        size_t at = Reserve(length, Utf8(path));
        // A read that ends early sets the stream's fail state, which catches a file that shrank
        // after its size was taken.
        if (!in.read(reinterpret_cast<char*>(block_.data() + at), static_cast<std::streamsize>(length)))
            throw Error("cannot read " + Utf8(path) + ": it is shorter than its " + std::to_string(length) +
                        " bytes; did it change during the build?");
    }

    uint64_t maxSize_;
    std::function<void(uint64_t)> tooLarge_;
    Bytes block_;
    std::unordered_map<size_t, std::vector<std::pair<uint32_t, uint32_t>>> placed_;
};

// Has to be the first to reserve, which puts the header at offset 0. The cast of the language
// count to one byte relies on the check at the start of WriteBlock.
void WriteHeader(const PackageSpec& package, BlockBuilder& b) {
    size_t header = b.Reserve(BLOCK_HEADER_SIZE, "the header");
    PutU32(b.bytes(), header + offsetof(BlockHeader, fileCount), static_cast<uint32_t>(package.entries.size()));
    PutU16(b.bytes(), header + offsetof(BlockHeader, osMask), package.osMask);
    PutU16(b.bytes(), header + offsetof(BlockHeader, licenseIndex), package.licenseIndex);
    PutU8(b.bytes(), header + offsetof(BlockHeader, languageCount), static_cast<uint8_t>(package.languages.size()));
    PutU8(b.bytes(), header + offsetof(BlockHeader, flags), package.flags);
    PutU16(b.bytes(), header + offsetof(BlockHeader, codePage), package.codePage);
}

// The languages' texts, then the settings.
void WriteTexts(const PackageSpec& package, BlockBuilder& b) {
    // Nothing records where a text starts; a reader finds each one by walking past the
    // terminators, so order and number must stay as the format has them. The remover's texts are
    // not written to the block.
    for (const LanguageTexts& language : package.languages) {
        // bytes() gives a reference to the vector, not to its storage, so it does not matter that
        // Reserve may move the bytes while the arguments are evaluated.
        PutU16(b.bytes(), b.Reserve(2, "the languages"), language.langId);
        b.WideString(language.name);
        for (const std::u16string& text : language.strings) b.WideString(text);
    }
    for (const std::u16string& setting : package.settings) b.WideString(setting);
}

// The names area, each name once; returns each entry's offset into it.
std::vector<uint32_t> WriteNames(const PackageSpec& package, BlockBuilder& b) {
    // Offsets count from here, not from the start of the block. The names "a.txt", "b.txt",
    // "a.txt" give 0, 6 and 0: five characters and a terminator each, with the third sharing the
    // first.
    const size_t namesBase = b.size();
    std::unordered_map<std::string, uint32_t> nameOffsets;
    std::vector<uint32_t> entryNames;
    for (const EntrySpec& entry : package.entries) {
        // The offset is taken before the name has its room, and is right only because a fresh name
        // is placed next, at the current end.
        auto [it, fresh] = nameOffsets.try_emplace(entry.name, static_cast<uint32_t>(b.size() - namesBase));
        if (fresh) {
            size_t at = b.Reserve(entry.name.size() + 1, "the file names");
            std::copy(entry.name.begin(), entry.name.end(), b.bytes().begin() + at);
        }
        entryNames.push_back(it->second);
    }
    return entryNames;
}

// The contents, and the file entries at `table` that point at them and at the names.
void WriteEntries(const PackageSpec& package, size_t table, const std::vector<uint32_t>& entryNames, BlockBuilder& b) {
    for (size_t i = 0; i < package.entries.size(); ++i) {
        const EntrySpec& entry = package.entries[i];
        uint32_t size = 0;
        // Runs before the fields are written because it gives two of them, the size and the
        // offset. dataOffset counts from the start of the block, nameOffset from the names area.
        uint32_t dataOffset = b.Contents(entry.content, &size);
        size_t at = table + size_t{FILE_ENTRY_SIZE} * i;
        PutU64(b.bytes(), at + offsetof(FileEntry, lastWriteTime), entry.lastWriteTime);
        PutU32(b.bytes(), at + offsetof(FileEntry, flags), entry.flags);
        PutU32(b.bytes(), at + offsetof(FileEntry, reserved), 0);
        PutU32(b.bytes(), at + offsetof(FileEntry, size), size);
        PutU32(b.bytes(), at + offsetof(FileEntry, nameOffset), entryNames[i]);
        PutU32(b.bytes(), at + offsetof(FileEntry, dataOffset), dataOffset);
    }
}

}  // namespace

Bytes WriteBlock(const PackageSpec& package, uint64_t maxSize, const std::function<void(uint64_t)>& tooLarge) {
    // The header keeps the count in one byte, so 256 languages would be stored as 0.
    if (package.languages.size() > LANGUAGE_MAX)
        throw Error(std::to_string(package.languages.size()) + " languages; at most " + std::to_string(LANGUAGE_MAX) +
                    " fit");
    BlockBuilder b(maxSize, tooLarge);
    WriteHeader(package, b);
    // The table stands in front of the texts, but its offsets are known only once names and
    // contents are placed. Its room is therefore taken now and filled in by WriteEntries at the
    // end.
    const size_t table = b.Reserve(uint64_t{FILE_ENTRY_SIZE} * package.entries.size(), "the file entries");
    WriteTexts(package, b);
    std::vector<uint32_t> entryNames = WriteNames(package, b);
    WriteEntries(package, table, entryNames, b);
    // bytes() returns a reference, so without the move the whole block would be copied on return.
    return std::move(b.bytes());
}

}  // namespace marrowby
