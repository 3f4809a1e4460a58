// Builds decoded package blocks for the catalog tests, field by field at the offsets
// of the layout header, and parses them from a heap copy of exactly their size so
// that the sanitizer sees any read outside the block.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "package/catalog.h"
#include "runtime/memory.h"
#include "runtime/state.h"

struct TestEntry {
    uint32_t flags = 0;
    uint32_t size = 0;
    uint32_t nameOffset = 0;  // from the start of the names area
    uint32_t dataAt = 0;      // from the start of the data behind the names
    uint64_t lastWriteTime = 0;
};

struct TestLanguage {
    uint16_t langId = 0x0409;
    std::u16string name = u"English";
    std::u16string strings[UI_STRING_COUNT];
};

struct TestPackage {
    uint16_t osMask = 0;
    uint16_t licenseIndex = LICENSE_NONE;
    uint8_t flags = 0;
    std::vector<TestEntry> entries;
    std::vector<TestLanguage> languages = {TestLanguage{}};
    std::u16string settings[SETTING_COUNT] = {u"Hello", u"1.0", u"", u"", u"", u"", u"", u"Marrowby Labs"};
    std::string names;  // zero bytes included, as they lie in the block
    std::string data;
};

// Where the pieces of a built block start.
struct TestLayout {
    uint32_t languages = 0;
    uint32_t settings = 0;
    uint32_t names = 0;
    uint32_t data = 0;
};

inline void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    PutU16(b, at, static_cast<uint16_t>(v));
    PutU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void PutU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    PutU32(b, at, static_cast<uint32_t>(v));
    PutU32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t GetU32(const uint8_t* b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline void AppendWide(std::vector<uint8_t>& b, const std::u16string& text) {
    for (char16_t unit : text) {
        b.push_back(static_cast<uint8_t>(unit));
        b.push_back(static_cast<uint8_t>(unit >> 8));
    }
    b.push_back(0);
    b.push_back(0);
}

inline size_t EntryField(uint32_t index, size_t fieldOffset) {
    return BLOCK_HEADER_SIZE + size_t{FILE_ENTRY_SIZE} * index + fieldOffset;
}

inline std::vector<uint8_t> BuildBlock(const TestPackage& p, TestLayout* layout = nullptr) {
    std::vector<uint8_t> b(BLOCK_HEADER_SIZE + FILE_ENTRY_SIZE * p.entries.size());
    PutU32(b, offsetof(BlockHeader, fileCount), static_cast<uint32_t>(p.entries.size()));
    PutU16(b, offsetof(BlockHeader, osMask), p.osMask);
    PutU16(b, offsetof(BlockHeader, licenseIndex), p.licenseIndex);
    b[offsetof(BlockHeader, languageCount)] = static_cast<uint8_t>(p.languages.size());
    b[offsetof(BlockHeader, flags)] = p.flags;
    TestLayout at;
    at.languages = static_cast<uint32_t>(b.size());
    for (const TestLanguage& language : p.languages) {
        b.resize(b.size() + 2);
        PutU16(b, b.size() - 2, language.langId);
        AppendWide(b, language.name);
        for (const std::u16string& text : language.strings) AppendWide(b, text);
    }
    at.settings = static_cast<uint32_t>(b.size());
    for (const std::u16string& text : p.settings) AppendWide(b, text);
    at.names = static_cast<uint32_t>(b.size());
    b.insert(b.end(), p.names.begin(), p.names.end());
    at.data = static_cast<uint32_t>(b.size());
    b.insert(b.end(), p.data.begin(), p.data.end());
    for (uint32_t i = 0; i < p.entries.size(); ++i) {
        const TestEntry& e = p.entries[i];
        PutU64(b, EntryField(i, offsetof(FileEntry, lastWriteTime)), e.lastWriteTime);
        PutU32(b, EntryField(i, offsetof(FileEntry, flags)), e.flags);
        PutU32(b, EntryField(i, offsetof(FileEntry, size)), e.size);
        PutU32(b, EntryField(i, offsetof(FileEntry, nameOffset)), e.nameOffset);
        PutU32(b, EntryField(i, offsetof(FileEntry, dataOffset)), at.data + e.dataAt);
    }
    if (layout) *layout = at;
    return b;
}

// Resets the install state around each test and owns the parsed block.
class CatalogFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        g_state = InstallState{};
        g_state.host.arch = ARCH_X64;
        g_state.host.osClass = OS_WIN10;
    }
    void TearDown() override {
        Release();
        g_state = InstallState{};
    }

    // Parses a heap copy of exactly bytes.size() bytes; the copy stays for the test.
    bool Parse(const std::vector<uint8_t>& bytes) {
        Release();
        size_ = static_cast<uint32_t>(bytes.size());
        block_.reset(new uint8_t[size_ ? size_ : 1]);
        std::copy(bytes.begin(), bytes.end(), block_.get());
        HostProfile host = g_state.host;
        g_state = InstallState{};
        g_state.host = host;
        return ParseCatalog(block_.get(), size_, size_) == CATALOG_OK;
    }

    bool InBlock(const void* p) const {
        auto* byte = static_cast<const uint8_t*>(p);
        return byte >= block_.get() && byte < block_.get() + size_;
    }
    uint8_t* block() { return block_.get(); }

    // The language table and a default MainExe come from the heap; the stub keeps
    // them for good, the tests hand them back.
    void Release() {
        HeapFreeBlock(g_state.languages);
        g_state.languages = nullptr;
        const char16_t* mainExe = g_state.settings[SETTING_MAIN_EXE];
        if (mainExe && !InBlock(mainExe)) HeapFreeBlock(const_cast<char16_t*>(mainExe));
        g_state.settings[SETTING_MAIN_EXE] = nullptr;
    }

    std::unique_ptr<uint8_t[]> block_;
    uint32_t size_ = 0;
};

inline std::u16string Text(const char16_t* p) {
    return p ? std::u16string(p) : std::u16string(u"(null)");
}
