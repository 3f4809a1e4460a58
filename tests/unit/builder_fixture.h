// Shared by the builder's tests: a scratch folder for manifests and payloads, a tiny
// stand-in stub, and an independent reader of the installer the builder writes. The
// reader spells the offsets out as numbers rather than taking them from format.h's
// structs, and decodes with liblzma directly, so that a fault shared by the builder's
// writer and its own reader, or a wrong offset in format.h, still shows.
#pragma once

#include <gtest/gtest.h>
#include <lzma.h>
#include <stdlib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "package/format.h"
#include "pe/pe.h"

namespace builder_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A path from UTF-8 text, through char8_t: Windows would read a narrow string in its
// ANSI code page.
inline fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

class ScratchDir {
  public:
    ScratchDir() {
#ifdef _WIN32
        std::random_device random;
        do path_ = fs::path(testing::TempDir()) / ("marrowby-" + std::to_string(random()));
        while (!fs::create_directory(path_));
#else
        std::string pattern = (fs::path(testing::TempDir()) / "marrowby-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
#endif
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const {
        return path_;
    }
    // relative: UTF-8.
    fs::path Write(const std::string& relative, const std::string& contents) const {
        fs::path file = path_ / PathOf(relative);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

  private:
    fs::path path_;
};

// A file's modification time, set and read with the system's own calls rather than the
// builder's: seconds and nanoseconds since 1970 (Windows keeps 100 ns steps). On Windows
// in builder_fixture_win.cpp, apart from the names windows.h defines.
#ifdef _WIN32
bool SetUnixTime(const fs::path& path, int64_t seconds, int64_t nanoseconds);
int64_t UnixSeconds(const fs::path& path);
#else
inline bool SetUnixTime(const fs::path& path, int64_t seconds, int64_t nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}
inline int64_t UnixSeconds(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}
#endif

inline uint16_t U16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline uint32_t U32(const Bytes& b, size_t at) {
    return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}
inline uint64_t U64(const Bytes& b, size_t at) {
    return U32(b, at) | static_cast<uint64_t>(U32(b, at + 4)) << 32;
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// A minimal PE32 header: "MZ", e_lfanew 0x40, "PE\0\0", a COFF header, and an optional
// header whose data directory holds a security entry (index 4) of 0.
inline Bytes FakeStub() {
    Bytes stub(0x40 + 4 + 20 + 224 + 13, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    Set32(stub, 0x3C, 0x40);
    Set32(stub, 0x40, 0x4550);
    stub[0x40 + 4 + 16] = 224;  // SizeOfOptionalHeader
    stub[0x40 + 24] = 0x0B;     // PE32 magic 0x10B
    stub[0x40 + 25] = 0x01;
    Set32(stub, 0x40 + 24 + 92, 16);                                                           // NumberOfRvaAndSizes
    for (size_t i = 0x40 + 24 + 224; i < stub.size(); ++i) stub[i] = static_cast<uint8_t>(i);  // an odd-sized tail
    return stub;
}
// Where the fake stub keeps its security entry, for tests that sign the installer.
constexpr size_t FAKE_STUB_SECURITY_ENTRY = 0x40 + 24 + 96 + 4 * 8;

struct Entry {
    uint64_t time;
    uint32_t flags, reserved, size, nameOffset, dataOffset;
    std::string name;
};
struct Language {
    uint16_t langId;
    std::u16string name;
    std::array<std::u16string, UI_STRING_COUNT> strings;
};

struct ReadBack {
    uint32_t magicPosition = 0;  // in the tail in front of E
    uint32_t regionOffset = 0, packedSize = 0, unpackedSize = 0, checksum = 0, reserved = 0;
    uint8_t propertiesByte = 0;
    uint32_t dictionarySize = 0;
    Bytes block;
    uint32_t fileCount = 0;
    uint16_t osMask = 0, licenseIndex = 0, headerCodePage = 0;
    uint8_t languageCount = 0, flags = 0;
    std::vector<Entry> entries;
    std::vector<Language> languages;
    std::array<std::u16string, SETTING_COUNT> settings;

    std::string Contents(const Entry& e) const {
        return std::string(reinterpret_cast<const char*>(block.data()) + e.dataOffset, e.size);
    }
};

// Decodes the region exactly unpacked bytes long and insists on no end marker and no
// unused input: liblzma's LZMA1EXT decoder without LZMA_LZMA1EXT_ALLOW_EOPM refuses a
// stream that carries the marker.
inline bool DecodeStrict(const uint8_t* region, size_t size, uint32_t unpacked, Bytes& out) {
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (size < 5 || lzma_properties_decode(&filters[0], nullptr, region, 5) != LZMA_OK) return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    options->ext_flags = 0;
    options->ext_size_low = unpacked;
    options->ext_size_high = 0;
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&s, filters);
    free(options);
    if (ret != LZMA_OK) return false;
    out.assign(unpacked, 0);
    s.next_in = region + 5;
    s.avail_in = size - 5;
    s.next_out = out.data();
    s.avail_out = out.size();
    ret = lzma_code(&s, LZMA_FINISH);
    bool ok = ret == LZMA_STREAM_END && s.total_out == unpacked && s.avail_in == 0;
    lzma_end(&s);
    return ok;
}

inline std::u16string WideAt(const Bytes& b, size_t& at) {
    std::u16string text;
    for (uint16_t unit; (unit = U16(b, at)) != 0; at += 2) text.push_back(unit);
    at += 2;
    return text;
}

// Reads an installer the way the stub does (E from the security entry, else the file
// size; the magic searched from tail position 32 down to 16) and walks its block.
inline ReadBack ReadInstallerBack(const Bytes& file) {
    ReadBack r;
    marrowby::PeHeaders headers = marrowby::ReadPeHeaders(file);
    EXPECT_EQ(headers.fault, marrowby::PeFault::NONE);
    auto security = marrowby::ReadPeDirectory(file, headers, marrowby::DIRECTORY_SECURITY);
    uint32_t end = headers.fault == marrowby::PeFault::NONE && security ? security->address : 0;
    if (end == 0) end = static_cast<uint32_t>(file.size());
    size_t tail = end - TAIL_SIZE;
    bool found = false;
    for (int n = 32; n >= 16 && !found; --n)
        if (U32(file, tail + n) == TRAILER_MAGIC) {
            r.magicPosition = n;
            found = true;
        }
    EXPECT_TRUE(found) << "no trailer magic in front of E";
    if (!found) return r;
    size_t trailer = tail + r.magicPosition - 16;
    r.checksum = U32(file, trailer);
    r.unpackedSize = U32(file, trailer + 4);
    r.packedSize = U32(file, trailer + 8);
    r.reserved = U32(file, trailer + 12);
    r.regionOffset = static_cast<uint32_t>(trailer - r.packedSize);
    r.propertiesByte = file.at(r.regionOffset);
    r.dictionarySize = U32(file, r.regionOffset + 1);
    EXPECT_TRUE(DecodeStrict(file.data() + r.regionOffset, r.packedSize, r.unpackedSize, r.block))
        << "the region does not decode to exactly unpackedSize bytes without an end marker";

    const Bytes& b = r.block;
    uint32_t sum = 0;
    for (uint8_t byte : b) sum += byte;
    EXPECT_EQ(sum, r.checksum);
    r.fileCount = U32(b, 0);
    r.osMask = U16(b, 4);
    r.licenseIndex = U16(b, 6);
    r.languageCount = b.at(8);
    r.flags = b.at(9);
    r.headerCodePage = U16(b, 10);
    size_t at = 12;
    for (uint32_t i = 0; i < r.fileCount; ++i, at += 28)
        r.entries.push_back(
            {U64(b, at), U32(b, at + 8), U32(b, at + 12), U32(b, at + 16), U32(b, at + 20), U32(b, at + 24), {}});
    for (uint32_t l = 0; l < r.languageCount; ++l) {
        Language language;
        language.langId = U16(b, at);
        at += 2;
        language.name = WideAt(b, at);
        for (auto& text : language.strings) text = WideAt(b, at);
        r.languages.push_back(language);
    }
    for (auto& setting : r.settings) setting = WideAt(b, at);
    for (Entry& e : r.entries) {
        const char* name = reinterpret_cast<const char*>(b.data()) + at + e.nameOffset;
        e.name.assign(name, strnlen(name, b.size() - at - e.nameOffset));
        EXPECT_LE(uint64_t{e.dataOffset} + e.size, b.size());
    }
    return r;
}

inline Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace builder_test
