// The resource tree read and written again, with the product's icon group and version
// block.
#include "pe/resources.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/error.h"
#include "pe/pe.h"
#include "os/text.h"

namespace marrowby {
namespace {

// The resource tree: a directory header, then its 8-byte entries; 16-byte leaves.
constexpr size_t DIRECTORY_SIZE = 16, DIRECTORY_ENTRY_SIZE = 8, DATA_ENTRY_SIZE = 16;
// Both flags are the top bit, but of different words of an entry: SUBDIRECTORY belongs to the
// target offset, NAMED to the identifier.
constexpr uint32_t SUBDIRECTORY = 0x80000000u, NAMED = 0x80000000u;
constexpr size_t DATA_ALIGNMENT = 8;

// Rounds up to a multiple of the alignment, which must not be 0 but need not be a power of two: 13
// with 8 gives 20 / 8 * 8 = 16. The sum is made in 64 bits, the result is cut to 32.
uint32_t AlignUp(uint64_t value, uint32_t alignment) {
    return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Where the resource section and the header fields that describe it lie.
struct Layout {
    // Both are offsets into the file: the optional header, and the data directory entry for
    // resources, whose size field lies 4 bytes after its address.
    size_t optional = 0, resourceEntry = 0;
    PeSection section;
    uint32_t sectionAlignment = 0, fileAlignment = 0;
    bool last = false;  // the last section in memory and in the file, nothing behind it
};

// Returns nullopt for a program whose resource directory has address 0, so that callers can tell
// "no resources" from damage, which throws. The fields of the optional header are read only after
// the check that its fixed part fits in the file.
std::optional<Layout> FindResourceSection(std::span<const uint8_t> pe) {
    PeHeaders headers = ReadPeHeaders(pe);
    if (headers.fault == PeFault::NOT_MZ) throw Error("not a Windows program");
    if (headers.fault == PeFault::NO_SIGNATURE || headers.optional + OPT_FIXED_PART_MAX > pe.size())
        throw Error("not a Windows program (no PE headers)");
    if (headers.fault == PeFault::UNKNOWN_MAGIC) throw Error("unknown optional header");
    std::optional<PeDirectory> directory = ReadPeDirectory(pe, headers, DIRECTORY_RESOURCE);
    if (!directory) throw Error("the PE headers are cut short");
    if (directory->address == 0) return std::nullopt;
    Layout l;
    l.optional = headers.optional;
    l.resourceEntry = directory->at;
    l.sectionAlignment = GetU32(pe, l.optional + OPT_SECTION_ALIGNMENT);
    l.fileAlignment = GetU32(pe, l.optional + OPT_FILE_ALIGNMENT);
    std::optional<std::vector<PeSection>> sections = ReadPeSections(pe, headers);
    if (!sections) throw Error("the section table is cut short");
    uint64_t highestVirtual = 0, highestRaw = 0;
    bool found = false;
    for (const PeSection& s : *sections) {
        // The section is recognised by its start, not by containing the address. The code below
        // takes the tree's root to be at offset 0 of the section, which holds only when both
        // addresses are equal.
        if (s.virtualAddress == directory->address) {
            found = true;
            l.section = s;
        } else {
            highestVirtual = std::max<uint64_t>(highestVirtual, s.virtualAddress);
            // A section without bytes in the file has no place there, so its raw pointer must not
            // count against the resource section being last.
            if (s.rawSize) highestRaw = std::max<uint64_t>(highestRaw, s.rawPointer);
        }
    }
    if (!found) throw Error("the resource directory starts at no section");
    const PeSection& r = l.section;
    if (uint64_t{r.rawPointer} + r.rawSize > pe.size()) throw Error("the resource section is cut short");
    // All three must hold before the section may change size: no other section starts at or above
    // it in memory, none with file data starts at or behind it, and the file ends with it. Data
    // appended to the program, such as a signature, makes this false.
    l.last = highestVirtual < r.virtualAddress && highestRaw < r.rawPointer && r.rawPointer + r.rawSize == pe.size();
    return l;
}

// Reads one level of the tree below `at` (an offset into the section).
void ReadLevel(std::span<const uint8_t> section, uint32_t sectionVa, size_t at, int depth, Resource path,
               std::vector<Resource>& out) {
    if (at + DIRECTORY_SIZE > section.size()) throw Error("a resource directory lies outside the section");
    // The header counts named and numbered entries separately, at offsets 12 and 14, and both
    // kinds follow in one array.
    size_t count = size_t{GetU16(section, at + 12)} + GetU16(section, at + 14);
    if (at + DIRECTORY_SIZE + count * DIRECTORY_ENTRY_SIZE > section.size())
        throw Error("a resource directory's entries run past the section");
    for (size_t e = 0; e < count; ++e) {
        size_t entry = at + DIRECTORY_SIZE + e * DIRECTORY_ENTRY_SIZE;
        uint32_t id = GetU32(section, entry), target = GetU32(section, entry + 4);
        if (id & NAMED) throw Error("a resource has a name rather than a number");
        // The depth decides what the identifier means: type, then name, then language. The path is
        // passed by value, so a branch hands its own identifiers down and the caller's copy stays
        // as it was.
        if (depth == 0) path.type = id;
        if (depth == 1) path.name = id;
        if (depth == 2) path.language = static_cast<uint16_t>(id);
        bool directory = (target & SUBDIRECTORY) != 0;
        // Levels 0 and 1 must lead to directories and level 2 to data. This also bounds the
        // recursion, so a directory that points back to itself ends in an error instead of an
        // endless descent.
        if (directory != (depth < 2)) throw Error("the resource tree is not three levels deep");
        if (directory) {
            ReadLevel(section, sectionVa, target & ~SUBDIRECTORY, depth + 1, path, out);
            continue;
        }
        if (target + DATA_ENTRY_SIZE > section.size()) throw Error("a resource's data entry lies outside the section");
        uint32_t rva = GetU32(section, target), size = GetU32(section, target + 4);
        // Directory offsets count from the section's start, but a data entry holds an address in
        // the loaded image. The section's address is subtracted to get back to an offset, and the
        // first test keeps that subtraction from wrapping below zero.
        if (rva < sectionVa || uint64_t{rva - sectionVa} + size > section.size())
            throw Error("a resource's data lies outside the section");
        path.codePage = GetU32(section, target + 8);
        path.data.assign(section.begin() + (rva - sectionVa), section.begin() + (rva - sectionVa) + size);
        out.push_back(path);
    }
}

// The order in which a resource directory lists its entries, ascending by number at each level.
// ReadResources and ReplaceResources both sort with it.
bool Before(const Resource& a, const Resource& b) {
    return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
}

// The section's bytes for these resources, which must be sorted: directories first
// (root, types, names), then the data entries, then the data, 8-byte aligned.
Bytes WriteSection(const std::vector<Resource>& resources, uint32_t sectionVa) {
    // The maps put types and names in ascending order by themselves, but languages keep the order
    // of the input, which is why that must be sorted. The tree holds pointers into the resources
    // and copies no data.
    std::map<uint32_t, std::map<uint32_t, std::vector<const Resource*>>> tree;
    for (const Resource& r : resources) tree[r.type][r.name].push_back(&r);
    size_t names = 0;
    for (auto& [type, byName] : tree) names += byName.size();
    // The sizes of the three directory levels are worked out first, so that offsets can be written
    // before their targets are filled. One resource gives 16 + 8 = 24 bytes for each level, data
    // entries at 72 and data from 72 + 16 = 88, already a multiple of 8.
    size_t typeDirs = DIRECTORY_SIZE + tree.size() * DIRECTORY_ENTRY_SIZE;
    size_t nameDirs = tree.size() * DIRECTORY_SIZE + names * DIRECTORY_ENTRY_SIZE;
    size_t languageDirs = names * DIRECTORY_SIZE + resources.size() * DIRECTORY_ENTRY_SIZE;
    size_t dataEntries = typeDirs + nameDirs + languageDirs;
    size_t dataAt = AlignUp(dataEntries + resources.size() * DATA_ENTRY_SIZE, DATA_ALIGNMENT);

    Bytes out(dataAt, 0);
    // Fills in the header of a directory and returns the offset of its first entry. Offsets are
    // used throughout rather than pointers, because the buffer grows while data is appended.
    auto directory = [&](size_t at, size_t count) {
        PutU16(out, at + 14, static_cast<uint16_t>(count));  // all numbered; no time stamp
        return at + DIRECTORY_SIZE;
    };
    size_t rootEntry = directory(0, tree.size());
    // Three cursors, each pointing at the next free place in its region. They advance in the same
    // order as the sizes above were summed, so each region ends where the next begins.
    size_t nameDir = typeDirs, languageDir = typeDirs + nameDirs, leaf = dataEntries;
    for (auto& [type, byName] : tree) {
        PutU32(out, rootEntry, type);
        PutU32(out, rootEntry + 4, static_cast<uint32_t>(nameDir) | SUBDIRECTORY);
        rootEntry += DIRECTORY_ENTRY_SIZE;
        size_t nameEntry = directory(nameDir, byName.size());
        nameDir = nameEntry + byName.size() * DIRECTORY_ENTRY_SIZE;
        for (auto& [name, languages] : byName) {
            PutU32(out, nameEntry, name);
            PutU32(out, nameEntry + 4, static_cast<uint32_t>(languageDir) | SUBDIRECTORY);
            nameEntry += DIRECTORY_ENTRY_SIZE;
            size_t languageEntry = directory(languageDir, languages.size());
            languageDir = languageEntry + languages.size() * DIRECTORY_ENTRY_SIZE;
            for (const Resource* r : languages) {
                PutU32(out, languageEntry, r->language);
                PutU32(out, languageEntry + 4, static_cast<uint32_t>(leaf));
                languageEntry += DIRECTORY_ENTRY_SIZE;
                // The padding must come before the address is taken, since the buffer's size at
                // that moment is where the data will start.
                out.resize(AlignUp(out.size(), DATA_ALIGNMENT), 0);
                // A data entry needs the address in the loaded image, unlike the directory offsets
                // above. The finished bytes are therefore valid only at this section address.
                PutU32(out, leaf, static_cast<uint32_t>(sectionVa + out.size()));
                PutU32(out, leaf + 4, static_cast<uint32_t>(r->data.size()));
                PutU32(out, leaf + 8, r->codePage);
                leaf += DATA_ENTRY_SIZE;
                out.insert(out.end(), r->data.begin(), r->data.end());
            }
        }
    }
    return out;
}

// The version block's nodes: a header (length, value length, type), the key in
// UTF-16 with its terminator, the value and the children, each 4-byte aligned.
struct VersionNode {
    std::u16string key;
    Bytes value;
    uint16_t valueLength = 0;  // in characters for text, in bytes for binary
    bool text = false;
    std::vector<VersionNode> children;
};

// Aligns relative to the start of the buffer. A node is built in a buffer of its own and then
// placed at a multiple of 4, so its inner alignment still holds in the whole block.
void Pad4(Bytes& out) {
    out.resize(AlignUp(out.size(), 4), 0);
}

// Writes little-endian UTF-16 and always a terminator, even after an empty text.
void PutText(Bytes& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// Builds a node from the inside out: the children are written recursively, and the total length
// goes into the first two bytes once it is known. With the key "Translation" and a 4-byte value
// that is 6 + 24 = 30, padded to 32, plus 4 = 36.
Bytes WriteNode(const VersionNode& node) {
    Bytes out(6, 0);
    PutU16(out, 2, node.valueLength);
    PutU16(out, 4, node.text ? 1 : 0);
    PutText(out, node.key);
    Pad4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) {
        // The padding lies between children and counts in the parent's length, not in the child's.
        // A reader has to round a child's end up to find the next one.
        Pad4(out);
        Bytes bytes = WriteNode(child);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    PutU16(out, 0, static_cast<uint16_t>(out.size()));
    return out;
}

// Text that is not valid UTF-8 becomes an empty value. The length counts characters with the
// terminator: "1.0" gives 4, though its value takes 8 bytes.
VersionNode TextValue(std::u16string key, const std::string& utf8) {
    VersionNode node{std::move(key), {}, 0, true, {}};
    std::u16string value = Utf8ToUtf16(utf8).value_or(u"");
    PutText(node.value, value);
    node.valueLength = static_cast<uint16_t>(value.size() + 1);
    return node;
}

// Reads up to a terminator or to the end, whichever comes first, and leaves `at` behind what it
// consumed. The end must not lie beyond the data.
std::u16string ReadText(std::span<const uint8_t> data, size_t& at, size_t end) {
    std::u16string text;
    while (at + 2 <= end) {
        char16_t c = GetU16(data, at);
        at += 2;
        if (!c) return text;
        text += c;
    }
    return text;
}

// A node as found in a block, with offsets into that block instead of copies. The value's length
// is kept as stored, so its unit depends on `text`.
struct ReadNode {
    std::u16string key;
    size_t valueAt = 0, valueLength = 0, childrenAt = 0, end = 0;
    bool text = false;
};

// Reads the node at an offset and checks that its header, length and value stay inside the limit;
// nullopt when they do not. Offsets are rounded from the start of the data, which fits because
// nodes start at multiples of 4.
std::optional<ReadNode> NodeAt(std::span<const uint8_t> data, size_t at, size_t limit) {
    if (at + 6 > limit) return std::nullopt;
    ReadNode n;
    n.end = at + GetU16(data, at);
    // A node shorter than its own header is refused. Besides protecting the reads below, this
    // makes ForChildren move forward: a length of 0 would keep it at the same child.
    if (n.end > limit || n.end < at + 6) return std::nullopt;
    n.valueLength = GetU16(data, at + 2);
    n.text = GetU16(data, at + 4) == 1;
    size_t p = at + 6;
    n.key = ReadText(data, p, n.end);
    n.valueAt = AlignUp(p, 4);
    size_t bytes = n.text ? n.valueLength * 2 : n.valueLength;
    // May lie past the node's end when nothing follows the value; ForChildren then finds no
    // children.
    n.childrenAt = AlignUp(n.valueAt + bytes, 4);
    if (n.valueAt + bytes > n.end) return std::nullopt;
    return n;
}

// Calls f for the children in block order and stops quietly at the first malformed one, so what
// was read before it is kept.
template <typename F>
void ForChildren(std::span<const uint8_t> data, const ReadNode& parent, F&& f) {
    for (size_t at = parent.childrenAt; at < parent.end;) {
        std::optional<ReadNode> child = NodeAt(data, at, parent.end);
        if (!child) return;
        f(*child);
        at = AlignUp(child->end, 4);
    }
}

}  // namespace

std::vector<Resource> ReadResources(std::span<const uint8_t> pe) {
    std::optional<Layout> l = FindResourceSection(pe);
    if (!l) return {};
    // The smaller of the two sizes leaves out the padding that fills the section up to the file
    // alignment. Limits in ReadLevel are then checked against the real contents.
    std::span<const uint8_t> section =
        pe.subspan(l->section.rawPointer, std::min(l->section.rawSize, l->section.virtualSize));
    std::vector<Resource> out;
    ReadLevel(section, l->section.virtualAddress, 0, 0, {}, out);
    std::sort(out.begin(), out.end(), Before);
    return out;
}

Bytes ResourceSectionBytes(std::span<const uint8_t> pe) {
    std::optional<Layout> l = FindResourceSection(pe);
    if (!l) return {};
    const PeSection& s = l->section;
    return Bytes(pe.begin() + s.rawPointer, pe.begin() + s.rawPointer + std::min(s.rawSize, s.virtualSize));
}

// Puts ready-made section bytes in place of the old ones and adjusts the headers. The data
// addresses inside these bytes are not touched, so they must have been written for a section at
// the same virtual address as this program's.
Bytes ReplaceResourceSection(std::span<const uint8_t> pe, std::span<const uint8_t> section) {
    std::optional<Layout> l = FindResourceSection(pe);
    if (!l) throw Error("the program has no resource section");
    if (!l->last) throw Error("the resource section is not the last section of the program, so it cannot grow");
    // AlignUp divides by these values, so a zero must be caught here.
    if (!l->fileAlignment || !l->sectionAlignment) throw Error("the PE headers give no alignment");
    const PeSection& old = l->section;
    Bytes out(pe.begin(), pe.begin() + old.rawPointer);
    out.insert(out.end(), section.begin(), section.end());
    // The file holds the section padded to the file alignment, while the headers also keep its
    // unpadded size. With an alignment of 512, a section of 5000 bytes takes 5120 in the file.
    uint32_t rawSize = AlignUp(section.size(), l->fileAlignment);
    out.resize(old.rawPointer + rawSize, 0);
    uint32_t size = static_cast<uint32_t>(section.size());
    PutU32(out, old.header + SEC_VIRTUAL_SIZE, size);
    PutU32(out, old.header + SEC_RAW_SIZE, rawSize);
    PutU32(out, l->resourceEntry + 4, size);
    // As the section is the last in memory, its end rounded up to the section alignment is the end
    // of the whole image.
    PutU32(out, l->optional + OPT_IMAGE_SIZE, AlignUp(uint64_t{old.virtualAddress} + size, l->sectionAlignment));
    uint32_t initialized = GetU32(out, l->optional + OPT_INITIALIZED_DATA);
    // The field is a total over sections, so the old share is taken out and the new one put in.
    // The unsigned arithmetic also comes out right when the section shrinks.
    PutU32(out, l->optional + OPT_INITIALIZED_DATA, initialized - old.rawSize + rawSize);
    PutU32(out, l->optional + OPT_CHECKSUM, 0);  // an unsigned program need not carry one
    return out;
}

// The layout is looked up here for the section's address, which the data entries need.
// ReplaceResourceSection looks it up again and makes the check that the section is last.
Bytes ReplaceResources(std::span<const uint8_t> pe, std::vector<Resource> resources) {
    std::optional<Layout> l = FindResourceSection(pe);
    if (!l) throw Error("the program has no resource section");
    std::sort(resources.begin(), resources.end(), Before);
    return ReplaceResourceSection(pe, WriteSection(resources, l->section.virtualAddress));
}

// The error texts begin without a subject, so that the caller can put the name of the file in
// front of them.
std::vector<IconImage> ParseIco(std::span<const uint8_t> ico) {
    constexpr size_t HEADER = 6, ENTRY = 16;
    if (ico.size() < HEADER || GetU16(ico, 0) != 0 || GetU16(ico, 2) != 1)
        throw Error("is not an icon file (an .ico starts with 00 00 01 00)");
    size_t count = GetU16(ico, 4);
    if (count == 0) throw Error("holds no images");
    if (HEADER + count * ENTRY > ico.size())
        throw Error("is cut short: its directory lists " + std::to_string(count) + " images");
    std::vector<IconImage> images;
    for (size_t i = 0; i < count; ++i) {
        size_t e = HEADER + i * ENTRY;
        IconImage image{ico[e], ico[e + 1], ico[e + 2], GetU16(ico, e + 4), GetU16(ico, e + 6), {}};
        uint32_t size = GetU32(ico, e + 8), offset = GetU32(ico, e + 12);
        std::string which = "image " + std::to_string(i);
        // The minimum of 8 bytes lets the format test below read its first four, and the sum in 64
        // bits cannot wrap for a huge offset.
        if (size < 8 || uint64_t{offset} + size > ico.size())
            throw Error(which + " (" + std::to_string(size) + " bytes at " + std::to_string(offset) +
                        ") lies outside the " + std::to_string(ico.size()) + "-byte file");
        image.data.assign(ico.begin() + offset, ico.begin() + offset + size);
        bool png = GetU32(image.data, 0) == 0x474E5089;  // "\x89PNG"
        if (!png && GetU32(image.data, 0) != 40)
            throw Error(which + " is neither a PNG nor a bitmap (BITMAPINFOHEADER)");
        images.push_back(std::move(image));
    }
    return images;
}

// Reads up to four parts and leaves the missing ones 0; reading stops at the first character that
// fits neither a digit nor a dot between parts. "2." gives {2, 0, 0, 0}, and of "1.2.3.4.5" the
// last part is ignored.
std::optional<std::array<uint16_t, 4>> NumericVersion(const std::string& text) {
    std::array<uint16_t, 4> parts{};
    size_t at = 0;
    for (size_t part = 0; part < 4; ++part) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') {
            if (part == 0) return std::nullopt;
            break;
        }
        uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
            // Tested after each digit, so the value is at most 65535 * 10 + 9 before it is refused
            // and cannot overflow 32 bits.
            if (value > 0xFFFF) return std::nullopt;
        }
        parts[part] = static_cast<uint16_t>(value);
        if (at >= text.size() || text[at] != '.') break;
        ++at;
    }
    return parts;
}

Bytes VersionInfo(const VersionFields& fields) {
    const std::array<uint16_t, 4>& file = fields.fileNumber;
    const std::array<uint16_t, 4>& product = fields.productNumber;
    // The binary value is the 52-byte fixed part. Fields not set below, among them the file flags
    // and the date, stay zero.
    VersionNode root{u"VS_VERSION_INFO", Bytes(52, 0), 52, false, {}};
    Bytes& fixed = root.value;
    PutU32(fixed, 0, 0xFEEF04BD);  // the fixed part's signature
    PutU32(fixed, 4, 0x00010000);
    PutU32(fixed, 8, uint32_t{file[0]} << 16 | file[1]);
    PutU32(fixed, 12, uint32_t{file[2]} << 16 | file[3]);
    PutU32(fixed, 16, uint32_t{product[0]} << 16 | product[1]);
    PutU32(fixed, 20, uint32_t{product[2]} << 16 | product[3]);
    PutU32(fixed, 24, 0x3F);     // file flags mask
    PutU32(fixed, 32, 0x40004);  // VOS_NT_WINDOWS32
    PutU32(fixed, 36, 1);        // VFT_APP

    // The key spells the language and code page in hexadecimal: 0x0409 and 0x04B0, which is 1200.
    // It must agree with VERSION_LANGUAGE and VERSION_CODE_PAGE, which fill the Translation value
    // below, or Windows looks for a table that is not there.
    VersionNode table{u"040904B0", {}, 0, true, {}};
    const std::pair<const char16_t*, const std::string*> strings[] = {
        {u"CompanyName", &fields.company},      {u"FileDescription", &fields.description},
        {u"FileVersion", &fields.fileVersion},  {u"InternalName", &fields.internalName},
        {u"LegalCopyright", &fields.copyright}, {u"OriginalFilename", &fields.originalFilename},
        {u"ProductName", &fields.productName},  {u"ProductVersion", &fields.productVersion},
    };
    for (auto& [key, value] : strings) table.children.push_back(TextValue(key, *value));
    root.children.push_back({u"StringFileInfo", {}, 0, true, {std::move(table)}});
    VersionNode translation{u"Translation", Bytes(4, 0), 4, false, {}};
    PutU16(translation.value, 0, VERSION_LANGUAGE);
    PutU16(translation.value, 2, VERSION_CODE_PAGE);
    root.children.push_back({u"VarFileInfo", {}, 0, true, {std::move(translation)}});
    return WriteNode(root);
}

// The reverse of VersionInfo. It returns nullopt when the root or its fixed part is not as
// expected, but damage further down merely shortens the list of strings.
std::optional<ParsedVersion> ReadVersionInfo(std::span<const uint8_t> data) {
    std::optional<ReadNode> root = NodeAt(data, 0, data.size());
    // The length test makes the reads at fixed offsets below lie inside the node, as NodeAt has
    // already checked that the value fits.
    if (!root || root->key != u"VS_VERSION_INFO" || root->valueLength < 52) return std::nullopt;
    ParsedVersion v;
    size_t fixed = root->valueAt;
    if (GetU32(data, fixed) != 0xFEEF04BD) return std::nullopt;
    auto split = [&](size_t at, std::array<uint16_t, 4>& out) {
        uint32_t ms = GetU32(data, at), ls = GetU32(data, at + 4);
        out = {static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms), static_cast<uint16_t>(ls >> 16),
               static_cast<uint16_t>(ls)};
    };
    split(fixed + 8, v.fileVersion);
    split(fixed + 16, v.productVersion);
    // Walks from the root to the string table and to its strings. The table's key is not looked
    // at, so the strings of several languages would end up in one list.
    ForChildren(data, *root, [&](const ReadNode& info) {
        if (info.key != u"StringFileInfo") return;
        ForChildren(data, info, [&](const ReadNode& table) {
            ForChildren(data, table, [&](const ReadNode& s) {
                size_t at = s.valueAt;
                // Reading stops at the terminator, at the stated length or at the node's end,
                // whichever comes first. The length is doubled because it counts characters.
                std::u16string value = ReadText(data, at, std::min(s.end, s.valueAt + s.valueLength * 2));
                v.strings.emplace_back(Utf16ToUtf8(s.key), Utf16ToUtf8(value));
            });
        });
    });
    return v;
}

std::vector<std::string> IconSizes(const std::vector<Resource>& resources, uint32_t id) {
    std::vector<std::string> sizes;
    for (const Resource& r : resources) {
        if (r.type != RES_GROUP_ICON || r.name != id || r.data.size() < 6) continue;
        size_t count = GetU16(r.data, 4);
        // An entry takes 14 bytes here, not the 16 of an .ico file. The loop also ends when the
        // data runs out, so too high a count cannot lead outside.
        for (size_t i = 0; i < count && 6 + (i + 1) * 14 <= r.data.size(); ++i) {
            size_t e = 6 + i * 14;
            unsigned w = r.data[e] ? r.data[e] : 256, h = r.data[e + 1] ? r.data[e + 1] : 256;
            sizes.push_back(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(GetU16(r.data, e + 6)) +
                            "-bit");
        }
        // The resources may hold the group in several languages; the first one found is described.
        break;
    }
    return sizes;
}

Bytes StampStub(std::span<const uint8_t> stub, const Stamp& stamp) {
    std::vector<Resource> resources = ReadResources(stub);
    if (resources.empty()) {
        if (stamp.icon) throw Error("the stub has no resources, so it cannot take the icon");
        return Bytes(stub.begin(), stub.end());
    }
    // New icons take the language of the main icon group they replace, and this default serves
    // when the stub has none.
    uint16_t language = VERSION_LANGUAGE;
    std::vector<Resource> kept;
    for (Resource& r : resources) {
        if (r.type == RES_GROUP_ICON && r.name == MAIN_ICON_ID) language = r.language;
        // The version block is always replaced, the icons only when new ones are given. All old
        // images and groups go together, so the numbers from 1 handed out below cannot collide
        // with any that remain.
        bool replaced = r.type == RES_VERSION || (stamp.icon && (r.type == RES_ICON || r.type == RES_GROUP_ICON));
        if (!replaced) kept.push_back(std::move(r));
    }
    if (stamp.icon) {
        // The group lists each image under the RT_ICON number it is stored as.
        Resource group{RES_GROUP_ICON, MAIN_ICON_ID, language, 0, Bytes(6 + stamp.icon->size() * 14, 0)};
        // The group starts like an .ico file: a zero word, type 1 for icons, and the number of
        // images.
        PutU16(group.data, 2, 1);
        PutU16(group.data, 4, static_cast<uint16_t>(stamp.icon->size()));
        for (size_t i = 0; i < stamp.icon->size(); ++i) {
            const IconImage& image = (*stamp.icon)[i];
            size_t e = 6 + i * 14;
            group.data[e] = image.width;
            group.data[e + 1] = image.height;
            group.data[e + 2] = image.colorCount;
            PutU16(group.data, e + 4, image.planes);
            PutU16(group.data, e + 6, image.bitCount);
            PutU32(group.data, e + 8, static_cast<uint32_t>(image.data.size()));
            // Here an .ico file has a 4-byte offset to the image; a group has the 2-byte number of
            // an icon resource instead. The next statement stores the image under the same number,
            // and the two must stay equal.
            PutU16(group.data, e + 12, static_cast<uint16_t>(i + 1));
            kept.push_back({RES_ICON, static_cast<uint32_t>(i + 1), language, 0, image.data});
        }
        kept.push_back(std::move(group));
    }
    kept.push_back({RES_VERSION, VERSION_ID, VERSION_LANGUAGE, 0, VersionInfo(stamp.version)});
    // The list is out of order after the additions; ReplaceResources sorts it before writing.
    return ReplaceResources(stub, std::move(kept));
}

}  // namespace marrowby
