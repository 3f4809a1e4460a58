// Where the parts of a PE file lie: the headers, the data directory and the section
// table, each checked against the file's size before it is read. Only positions and
// fields; what they mean to an installer is container.h's and resources.h's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marrowby {

// Fields of the optional header, as offsets from its start, that the builder reads or
// rewrites; the same in PE32 and PE32+.
inline constexpr size_t OPT_INITIALIZED_DATA = 8, OPT_SECTION_ALIGNMENT = 32, OPT_FILE_ALIGNMENT = 36,
                        OPT_IMAGE_SIZE = 56, OPT_HEADERS_SIZE = 60, OPT_CHECKSUM = 64;
// The PE32+ optional header's fields in front of its data directory: the longer of the two.
inline constexpr size_t OPT_FIXED_PART_MAX = 112;
// Fields of a section header, as offsets from its start.
inline constexpr size_t SEC_VIRTUAL_SIZE = 8, SEC_RAW_SIZE = 16;
// Data directory entries.
inline constexpr size_t DIRECTORY_RESOURCE = 2, DIRECTORY_SECURITY = 4;

enum class PeFault {
    NONE,
    NOT_MZ,         // too short for a DOS header, or no "MZ"
    NO_SIGNATURE,   // no "PE\0\0" where e_lfanew points, or no room for the magic behind it
    UNKNOWN_MAGIC,  // neither PE32 nor PE32+
};

struct PeHeaders {
    PeFault fault = PeFault::NOT_MZ;
    size_t optional = 0;      // file offset of the optional header (set from UNKNOWN_MAGIC on)
    size_t directory = 0;     // file offset of its data directory
    size_t sectionTable = 0;  // file offset of the first section header
    uint32_t sectionCount = 0;
};
PeHeaders ReadPeHeaders(std::span<const uint8_t> file);

struct PeDirectory {
    size_t at = 0;  // file offset of the entry
    uint32_t address = 0, size = 0;
};
// Entry `index` of the data directory; nullopt when it lies past the end of the file.
std::optional<PeDirectory> ReadPeDirectory(std::span<const uint8_t> file, const PeHeaders& headers, size_t index);

struct PeSection {
    size_t header = 0;  // file offset of its section header
    uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
};
// The section headers; nullopt when the table runs past the end of the file.
std::optional<std::vector<PeSection>> ReadPeSections(std::span<const uint8_t> file, const PeHeaders& headers);

}  // namespace marrowby
