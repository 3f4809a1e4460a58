// Lays out the PackageBlock field by field, at the offsets format.h gives.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <lzma.h>
#include <map>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "os/platform.h"
#include "block/package.h"

namespace marrowby {

// One content's bytes, from its file or from memory, checked against the size (and the
// CRC, where one is given) that the layout found.
class ContentReader {
  public:
    // Only pointers to the content's path or bytes are kept, so the content must outlive the
    // reader. A content that is neither leaves both pointers null and must come with size 0, as
    // SizeOf gives it.
    ContentReader(const Content& content, uint64_t size, std::optional<uint64_t> crc = std::nullopt)
        : size_(size), crc_(crc) {
        if (const auto* path = std::get_if<std::filesystem::path>(&content)) {
            path_ = path;
            in_.open(*path, std::ios::binary);
            if (!in_) throw Error("cannot read " + Utf8(*path) + ": " + std::strerror(errno));
        } else if (const auto* bytes = std::get_if<Bytes>(&content)) {
            memory_ = bytes->data();
        }
    }

    // Up to capacity bytes; 0 once all of them are given. The checks that the file ends
    // there and that the CRC agrees come with the last byte.
    size_t Read(uint8_t* out, size_t capacity) {
        // The capacity must be above 0: a count of 0 is taken for the end and runs the final
        // checks.
        size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, size_ - done_));
        // An empty content has no last byte, so its checks run only here, at the first call.
        if (n == 0) {
            Finish();
            return 0;
        }
        if (memory_) {
            std::memcpy(out, memory_ + done_, n);
        } else if (!in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n))) {
            throw Changed("it is shorter than its " + std::to_string(size_) + " bytes");
        }
        // Each piece continues the CRC of the pieces before it, so the result does not depend on
        // how the caller cuts its reads.
        if (crc_) running_ = lzma_crc64(out, n, running_);
        done_ += n;
        if (done_ == size_) Finish();  // now, not at a further call that may never come
        return n;
    }

  private:
    void Finish() {
        // Reached with the last byte and again at the call that returns 0; the second time there
        // is nothing left to do.
        if (finished_) return;
        finished_ = true;
        // All size_ bytes have been read by now, so any byte still to be had means that the file
        // has grown.
        if (path_ && in_.peek() != std::char_traits<char>::eof())
            throw Changed("it is longer than its " + std::to_string(size_) + " bytes");
        if (crc_ && running_ != *crc_) throw Changed("its contents are not the ones read before");
    }

    Error Changed(const std::string& how) const {
        return Error("cannot read " + Utf8(*path_) + ": " + how + "; did it change during the build?");
    }

    uint64_t size_, done_ = 0;
    std::optional<uint64_t> crc_;
    uint64_t running_ = 0;
    const std::filesystem::path* path_ = nullptr;
    const uint8_t* memory_ = nullptr;
    std::ifstream in_;
    bool finished_ = false;
};

namespace {

constexpr size_t PIECE = 1 << 20;

// Holds only the head of the block: header, file entries, texts and names. The contents are never
// copied in, but their sizes go through the same Check, so one limit covers the whole block.
class BlockBuilder {
  public:
    BlockBuilder(uint64_t maxSize, const std::function<void(uint64_t)>& tooLarge)
        : maxSize_(maxSize), tooLarge_(tooLarge) {}

    size_t size() const { return block_.size(); }
    Bytes& bytes() { return block_; }

    // Grows the block by count zero bytes and returns where they start.
    size_t Reserve(uint64_t count, const std::string& what) {
        // Callers get an offset and not a pointer, because a later resize may move the bytes.
        size_t at = block_.size();
        Check(at, count, what);
        block_.resize(at + count);
        return at;
    }

    // Refuses count more bytes behind the first at.
    void Check(uint64_t at, uint64_t count, const std::string& what) const {
        // The callback hears the size that would be needed and may throw an error of its own; if
        // it returns, the general one below is thrown.
        if (at + count > maxSize_ && tooLarge_) tooLarge_(at + count);
        if (at + count > maxSize_)
            throw Error(what + " would make the package block " + std::to_string(at + count) + " bytes long; at most " +
                        std::to_string(maxSize_) + " fit in an installer below 2 GiB with this stub");
    }

    // The terminator is never written: Reserve gives zero bytes and the loop stops short of the
    // last two. Three units reserve 8 bytes and fill 6.
    void WideString(std::u16string_view text) {
        size_t at = Reserve((text.size() + 1) * 2, "the texts");
        for (char16_t unit : text) {
            PutU16(block_, at, unit);
            at += 2;
        }
    }

  private:
    uint64_t maxSize_;
    std::function<void(uint64_t)> tooLarge_;
    Bytes block_;
};

// Asks the file system without opening the file. Whoever reads the content later checks it against
// this size.
uint64_t SizeOf(const Content& content) {
    if (const auto* path = std::get_if<std::filesystem::path>(&content)) {
        std::error_code ec;
        uintmax_t size = std::filesystem::file_size(*path, ec);
        if (ec) throw Error("cannot read " + Utf8(*path) + ": " + ec.message());
        return size;
    }
    if (const auto* bytes = std::get_if<Bytes>(&content)) return bytes->size();
    return 0;
}

// Reading through ContentReader also makes sure that the file still has the size found for it. The
// buffer must not be empty.
uint64_t Crc(const Content& content, uint64_t size, Bytes& buffer) {
    ContentReader reader(content, size);
    uint64_t crc = 0;
    while (size_t n = reader.Read(buffer.data(), buffer.size())) crc = lzma_crc64(buffer.data(), n, crc);
    return crc;
}

// Byte against byte: a CRC alone could share two different files.
bool SameBytes(const Content& a, const Content& b, uint64_t size, Bytes& buffer) {
    ContentReader readA(a, size), readB(b, size);
    // One buffer serves both contents, a half each: 512 KiB apiece with a buffer of PIECE bytes.
    size_t half = buffer.size() / 2;
    for (;;) {
        size_t n = readA.Read(buffer.data(), half);
        // The end came without a difference. Two empty contents get here at once and count as the
        // same.
        if (n == 0) return true;
        // Both have size bytes, so both give the same count.
        readB.Read(buffer.data() + half, n);
        if (std::memcmp(buffer.data(), buffer.data() + half, n) != 0) return false;
    }
}

void WriteHeader(const PackageSpec& package, BlockBuilder& builder) {
    size_t header = builder.Reserve(BLOCK_HEADER_SIZE, "the header");
    PutU32(builder.bytes(), header + offsetof(BlockHeader, fileCount), static_cast<uint32_t>(package.entries.size()));
    PutU16(builder.bytes(), header + offsetof(BlockHeader, osMask), package.osMask);
    PutU16(builder.bytes(), header + offsetof(BlockHeader, licenseIndex), package.licenseIndex);
    // LayOutBlock has refused more than LANGUAGE_MAX languages before this narrows the count to a
    // byte.
    PutU8(builder.bytes(), header + offsetof(BlockHeader, languageCount),
          static_cast<uint8_t>(package.languages.size()));
    PutU8(builder.bytes(), header + offsetof(BlockHeader, flags), package.flags);
    PutU16(builder.bytes(), header + offsetof(BlockHeader, codePage), package.codePage);
}

// The languages' texts, then the settings.
void WriteTexts(const PackageSpec& package, BlockBuilder& builder) {
    for (const LanguageTexts& language : package.languages) {
        PutU16(builder.bytes(), builder.Reserve(2, "the languages"), language.langId);
        builder.WideString(language.name);
        for (const std::u16string& text : language.strings) builder.WideString(text);
    }
    for (const std::u16string& setting : package.settings) builder.WideString(setting);
}

// The names area, each name once; returns each entry's offset into it.
std::vector<uint32_t> WriteNames(const PackageSpec& package, BlockBuilder& builder) {
    // Name offsets count from here and not from the block's start; the reader adds its namesOffset
    // back.
    const size_t namesBase = builder.size();
    std::unordered_map<std::string, uint32_t> nameOffsets;
    std::vector<uint32_t> entryNames;
    for (const EntrySpec& entry : package.entries) {
        // The offset is where the name would go if it is new; for a known name try_emplace leaves
        // the first one in place. The names a.txt, b.txt, a.txt get 0, 6 and 0, each stored name
        // taking its 5 characters and a zero.
        auto [it, fresh] = nameOffsets.try_emplace(entry.name, static_cast<uint32_t>(builder.size() - namesBase));
        if (fresh) {
            size_t at = builder.Reserve(entry.name.size() + 1, "the file names");
            std::copy(entry.name.begin(), entry.name.end(), builder.bytes().begin() + at);
        }
        entryNames.push_back(it->second);
    }
    return entryNames;
}

// The contents, each once, and the file entries at `table` that point at them and at the
// names. A content whose size no other has cannot be shared, and is not read here.
void LayOutEntries(const PackageSpec& package, size_t table, const std::vector<uint32_t>& entryNames,
                   BlockBuilder& builder, BlockLayout& layout) {
    std::vector<uint64_t> sizes;
    std::unordered_map<uint64_t, uint32_t> sizeCount;
    // Each size is asked for once and used from then on, so the counts, the entries and the layout
    // agree even if a file changes meanwhile.
    for (const EntrySpec& entry : package.entries) ++sizeCount[sizes.emplace_back(SizeOf(entry.content))];

    // The contents will follow the head directly, so their offsets start at its present size.
    // Nothing may be reserved in the builder after this.
    uint64_t end = builder.size();
    std::vector<uint64_t> offsets;                                       // of each stored content
    std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> byCrc;  // (size, CRC): stored contents
    Bytes buffer;
    for (size_t i = 0; i < package.entries.size(); ++i) {
        const EntrySpec& entry = package.entries[i];
        const uint64_t size = sizes[i];
        std::optional<size_t> same;
        std::optional<uint64_t> crc;
        if (sizeCount[size] > 1) {
            // Grows only the first time; when no two contents share a size, the buffer is never
            // allocated.
            buffer.resize(PIECE);
            crc = Crc(entry.content, size, buffer);
            // Several stored contents can share a size and CRC yet differ, so each candidate is
            // compared until one matches.
            for (size_t candidate : byCrc[{size, *crc}])
                if (SameBytes(entry.content, *layout.stored[candidate].content, size, buffer)) {
                    same = candidate;
                    break;
                }
        }
        if (!same) {
            const auto* path = std::get_if<std::filesystem::path>(&entry.content);
            // Only a content that is stored adds to the block, so a duplicate never counts against
            // the limit.
            builder.Check(end, size, path ? Utf8(*path) : "the contents");
            same = layout.stored.size();
            // A content without a CRC has a size of its own, so no later entry could look for it
            // here.
            if (crc) byCrc[{size, *crc}].push_back(*same);
            // Points into the package, which must therefore outlive the layout. The CRC goes along
            // so that BlockSource can tell whether the file changed after this reading.
            layout.stored.push_back({&entry.content, size, crc});
            offsets.push_back(end);
            end += size;
        }
        size_t at = table + size_t{FILE_ENTRY_SIZE} * i;
        PutU64(builder.bytes(), at + offsetof(FileEntry, lastWriteTime), entry.lastWriteTime);
        PutU32(builder.bytes(), at + offsetof(FileEntry, flags), entry.flags);
        PutU32(builder.bytes(), at + offsetof(FileEntry, reserved), 0);
        PutU32(builder.bytes(), at + offsetof(FileEntry, size), static_cast<uint32_t>(size));
        PutU32(builder.bytes(), at + offsetof(FileEntry, nameOffset), entryNames[i]);
        // offsets and layout.stored grow together, so one index fits both. With a head of 1000
        // bytes and contents of 300, 50 and the first again, the entries get 1000, 1300 and 1000,
        // and the block has 1350 bytes.
        PutU32(builder.bytes(), at + offsetof(FileEntry, dataOffset), static_cast<uint32_t>(offsets[*same]));
    }
    layout.size = end;
}

}  // namespace

BlockLayout LayOutBlock(const PackageSpec& package, uint64_t maxSize, const std::function<void(uint64_t)>& tooLarge) {
    if (package.languages.size() > LANGUAGE_MAX)
        throw Error(std::to_string(package.languages.size()) + " languages; at most " + std::to_string(LANGUAGE_MAX) +
                    " fit");
    BlockBuilder b(maxSize, tooLarge);
    WriteHeader(package, b);
    // Reserved now to fix its place behind the header, but filled last: the name and data offsets
    // are known only once the texts and names are laid out.
    const size_t table = b.Reserve(uint64_t{FILE_ENTRY_SIZE} * package.entries.size(), "the file entries");
    WriteTexts(package, b);
    std::vector<uint32_t> entryNames = WriteNames(package, b);
    BlockLayout layout;
    LayOutEntries(package, table, entryNames, b, layout);
    layout.head = std::move(b.bytes());
    return layout;
}

BlockSource::BlockSource(const BlockLayout& layout) : layout_(layout) {}
// Defined here because reading_ owns a ContentReader, and destroying it needs the complete type.
BlockSource::~BlockSource() = default;

// Gives the head, then the stored contents in layout order, and fills the buffer across their
// borders. A count below capacity therefore means the end of the block.
size_t BlockSource::Read(uint8_t* out, size_t capacity) {
    size_t done = 0;
    while (done < capacity) {
        if (headDone_ < layout_.head.size()) {
            size_t n = std::min(capacity - done, layout_.head.size() - headDone_);
            std::memcpy(out + done, layout_.head.data() + headDone_, n);
            headDone_ += n;
            done += n;
            continue;
        }
        if (!reading_) {
            if (next_ == layout_.stored.size()) break;
            const BlockLayout::Stored& s = layout_.stored[next_++];
            reading_ = std::make_unique<ContentReader>(*s.content, s.size, s.crc);
        }
        // The loop leaves room in the buffer, so 0 can only mean that this content is finished;
        // the next turn opens the one after it. An empty content is opened, checked and closed
        // this way without adding a byte.
        if (size_t n = reading_->Read(out + done, capacity - done))
            done += n;
        else
            reading_.reset();
    }
    return done;
}

Bytes WriteBlock(const PackageSpec& package, uint64_t maxSize, const std::function<void(uint64_t)>& tooLarge) {
    BlockLayout layout = LayOutBlock(package, maxSize, tooLarge);
    Bytes block(layout.size);
    BlockSource source(layout);
    uint8_t beyond = 0;  // the empty contents at the end are checked too
    // The first call stops as soon as the block is full, before any empty contents behind the last
    // byte are opened. Asking for one more byte opens them, and must yield nothing.
    if (source.Read(block.data(), block.size()) != block.size() || source.Read(&beyond, 1) != 0)
        throw Error("the package block came out shorter than its layout");
    return block;
}

}  // namespace marrowby
