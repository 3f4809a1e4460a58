// The stub's resources: reading its resource section, replacing the icon group and the
// version block, and writing the section back at the end of the file. The stub keeps
// that section last, so the rewrite moves nothing else; only the headers that describe
// the section change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace marrowby {

inline constexpr uint32_t RES_ICON = 3, RES_GROUP_ICON = 14, RES_VERSION = 16;
inline constexpr uint32_t MAIN_ICON_ID = 1, VERSION_ID = 1;
inline constexpr uint16_t VERSION_LANGUAGE = 0x0409, VERSION_CODE_PAGE = 1200;

// One leaf of the resource tree. Only numeric types and names: the stub uses no others.
struct Resource {
    uint32_t type = 0, name = 0;
    uint16_t language = 0;
    uint32_t codePage = 0;
    Bytes data;
};

// The resources of a PE file, sorted by type, name and language; empty when it has no
// resource section. Throws Error for a damaged one.
std::vector<Resource> ReadResources(std::span<const uint8_t> pe);

// The file with its resource section replaced by these resources. The section must be
// the last one in the file and in memory. Throws Error otherwise.
Bytes ReplaceResources(std::span<const uint8_t> pe, std::vector<Resource> resources);

// The raw bytes of the resource section (empty when there is none), so that verify can
// put an installer's resources into this builder's stub and compare the rest.
Bytes ResourceSectionBytes(std::span<const uint8_t> pe);
Bytes ReplaceResourceSection(std::span<const uint8_t> pe, std::span<const uint8_t> section);

// An .ico file, checked: every image lies inside the file. Throws Error.
struct IconImage {
    uint8_t width = 0, height = 0, colorCount = 0;  // 0 stands for 256 (width, height)
    uint16_t planes = 0, bitCount = 0;
    Bytes data;
};
std::vector<IconImage> ParseIco(std::span<const uint8_t> ico);

// The version block's values; the texts are kept whole, the numbers (FILEVERSION,
// PRODUCTVERSION) come from their leading numeric parts.
struct VersionFields {
    std::string company, description, fileVersion, productVersion, copyright, productName, originalFilename,
        internalName;
    std::array<uint16_t, 4> fileNumber{}, productNumber{};
};
// "2.1.0-beta3" -> {2, 1, 0, 0}; nullopt when it starts with no number or a part exceeds
// 65535.
std::optional<std::array<uint16_t, 4>> NumericVersion(const std::string& text);
Bytes VersionInfo(const VersionFields& fields);

struct ParsedVersion {
    std::array<uint16_t, 4> fileVersion{}, productVersion{};
    std::vector<std::pair<std::string, std::string>> strings;  // in block order, UTF-8
};
std::optional<ParsedVersion> ReadVersionInfo(std::span<const uint8_t> data);

// The icon sizes of group `id` ("16x16 32-bit"), for inspect.
std::vector<std::string> IconSizes(const std::vector<Resource>& resources, uint32_t id = MAIN_ICON_ID);

// What the builder writes into the stub: the icon group (when given) and the version.
struct Stamp {
    std::optional<std::vector<IconImage>> icon;
    VersionFields version;
};
// The stub with its icon group and version block replaced; a stub without resources
// (a stand-in) is returned as it is unless an icon is asked for. Throws Error.
Bytes StampStub(std::span<const uint8_t> stub, const Stamp& stamp);

}  // namespace marrowby
