// The PE header walk: each position checked against the file's size before it is read.
#include "pe/pe.h"

#include "base/bytes.h"

namespace marrowby {
namespace {

// Positions from the PE/COFF layout.
constexpr size_t DOS_LFANEW = 0x3C;
constexpr uint32_t PE_SIGNATURE = 0x4550;  // "PE\0\0"
constexpr size_t COFF_HEADER_SIZE = 20, COFF_SECTION_COUNT = 2, COFF_OPTIONAL_SIZE = 16;
constexpr uint16_t PE32_MAGIC = 0x10B, PE32_PLUS_MAGIC = 0x20B;
constexpr size_t PE32_DIRECTORY = 96, PE32_PLUS_DIRECTORY = 112, DIRECTORY_ENTRY_SIZE = 8;
constexpr size_t SECTION_HEADER_SIZE = 40, SEC_VIRTUAL_ADDRESS = 12, SEC_RAW_POINTER = 20;

}  // namespace

// fault is set ahead of each test to what a failure there means, so every early return carries the
// right reason.
PeHeaders ReadPeHeaders(std::span<const uint8_t> file) {
    PeHeaders h;
    if (file.size() < DOS_LFANEW + 4 || file[0] != 'M' || file[1] != 'Z') return h;
    size_t nt = GetU32(file, DOS_LFANEW);
    h.fault = PeFault::NO_SIGNATURE;
    h.optional = nt + 4 + COFF_HEADER_SIZE;
    // Room for the magic also proves room for the signature and COFF header, which lie before it.
    if (h.optional + 2 > file.size() || GetU32(file, nt) != PE_SIGNATURE) return h;
    uint16_t magic = GetU16(file, h.optional);
    h.fault = PeFault::UNKNOWN_MAGIC;
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC) return h;
    h.fault = PeFault::NONE;
    h.directory = h.optional + (magic == PE32_MAGIC ? PE32_DIRECTORY : PE32_PLUS_DIRECTORY);
    h.sectionCount = GetU16(file, nt + 4 + COFF_SECTION_COUNT);
    // The table follows the optional header, whose size the COFF header gives. With nt at 0x80,
    // optional is 0x98, and a size of 0xE0 puts the table at 0x178. ReadPeSections checks that
    // position against the file.
    h.sectionTable = h.optional + GetU16(file, nt + 4 + COFF_OPTIONAL_SIZE);
    return h;
}

// Meant for headers whose fault is NONE; otherwise directory is still 0 and the entry would be
// taken from the start of the file.
std::optional<PeDirectory> ReadPeDirectory(std::span<const uint8_t> file, const PeHeaders& headers, size_t index) {
    size_t at = headers.directory + index * DIRECTORY_ENTRY_SIZE;
    if (at + DIRECTORY_ENTRY_SIZE > file.size()) return std::nullopt;
    return PeDirectory{at, GetU32(file, at), GetU32(file, at + 4)};
}

std::optional<std::vector<PeSection>> ReadPeSections(std::span<const uint8_t> file, const PeHeaders& headers) {
    // This one check covers the whole table, so the loop reads without further tests. No sections
    // give an empty vector, not nullopt.
    if (headers.sectionTable + size_t{headers.sectionCount} * SECTION_HEADER_SIZE > file.size()) return std::nullopt;
    std::vector<PeSection> sections;
    for (uint32_t s = 0; s < headers.sectionCount; ++s) {
        size_t at = headers.sectionTable + size_t{s} * SECTION_HEADER_SIZE;
        sections.push_back({at, GetU32(file, at + SEC_VIRTUAL_SIZE), GetU32(file, at + SEC_VIRTUAL_ADDRESS),
                            GetU32(file, at + SEC_RAW_SIZE), GetU32(file, at + SEC_RAW_POINTER)});
    }
    return sections;
}

}  // namespace marrowby
