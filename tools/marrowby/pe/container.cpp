// The installer container: PE facts of the stub, the trailer and tail written and found,
// the memory limits.
#include "pe/container.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "package/lzma_decoder.h"
#include "pe/pe.h"
#include "os/text.h"

namespace marrowby {
namespace fs = std::filesystem;
PeInfo ReadPeInfo(std::span<const uint8_t> file) {
    PeInfo info;
    PeHeaders headers = ReadPeHeaders(file);
    if (headers.fault != PeFault::NONE) return info;
    std::optional<PeDirectory> security = ReadPeDirectory(file, headers, DIRECTORY_SECURITY);
    if (!security) return info;
    info.isPe = true;
    info.securityEntryAt = security->at;
    info.securityOffset = security->address;
    info.securitySize = security->size;
    info.checksumField = static_cast<uint32_t>(headers.optional + OPT_CHECKSUM);
    info.securityEntryField = static_cast<uint32_t>(security->at);
    std::optional<std::vector<PeSection>> sections = ReadPeSections(file, headers);
    if (sections && !sections->empty()) {
        info.imageEnd = GetU32(file, headers.optional + OPT_HEADERS_SIZE);
        for (const PeSection& section : *sections)
            info.imageEnd = std::max(info.imageEnd, uint64_t{section.rawPointer} + section.rawSize);
    }
    return info;
}

uint64_t MaxBlockSize(uint64_t stubSize) {
    uint64_t overhead = stubSize + LZMA_PROPS_SIZE + TRAILER_SIZE + INSTALLER_ALIGNMENT;
    return overhead >= INSTALLER_LIMIT ? 0 : INSTALLER_LIMIT - overhead;
}

void CheckStub(std::span<const uint8_t> stub, const std::string& path) {
    if (stub.size() < 2 || stub[0] != 'M' || stub[1] != 'Z')
        throw Error("the stub " + path + " is not an executable (no \"MZ\" at its start)");
    if (ReadPeInfo(stub).securityOffset != 0)
        throw Error("the stub " + path +
                    " is signed already; build the installer from an unsigned stub and sign "
                    "the installer afterwards");
}

Bytes InstallerTail(uint64_t regionEnd, uint32_t checksum, uint32_t unpackedSize, uint32_t packedSize,
                    uint32_t trailerBits) {
    uint64_t length = regionEnd + TRAILER_SIZE;
    length += (INSTALLER_ALIGNMENT - length % INSTALLER_ALIGNMENT) % INSTALLER_ALIGNMENT;
    if (length >= INSTALLER_LIMIT)
        throw Error("the installer would be " + std::to_string(length) + " bytes long; it must stay below 2 GiB");
    Bytes tail(length - regionEnd);  // the trailer and the padding, zero
    PutU32(tail, offsetof(PackageTrailer, checksum), checksum);
    PutU32(tail, offsetof(PackageTrailer, unpackedSize), unpackedSize);
    PutU32(tail, offsetof(PackageTrailer, packedSize), packedSize);
    PutU32(tail, offsetof(PackageTrailer, reserved), trailerBits);
    PutU32(tail, offsetof(PackageTrailer, magic), TRAILER_MAGIC);
    return tail;
}

Bytes AssembleInstaller(std::span<const uint8_t> stub, std::span<const uint8_t> region, uint32_t checksum,
                        uint32_t unpackedSize) {
    Bytes tail =
        InstallerTail(stub.size() + region.size(), checksum, unpackedSize, static_cast<uint32_t>(region.size()), 0);
    Bytes file(stub.begin(), stub.end());
    file.insert(file.end(), region.begin(), region.end());
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// Whether bytes behind a program begin as the builder begins a compressed region: a
// properties byte the stub's decoder takes, then a dictionary size the builder writes (a
// power of two, or a whole number of MiB up to the cap). A program's own appended data,
// such as the symbol table of one not stripped, does not: it is no installer cut short.
static bool LooksLikeRegionStart(std::span<const uint8_t> bytes) {
    if (bytes.size() < LZMA_PROPS_SIZE || bytes[0] >= LZMA_PROPS_LIMIT) return false;  // ReadProperties would refuse
    LzmaProperties p = ReadProperties(bytes);
    if (p.lc + p.lp > LZMA_LCLP_LIMIT) return false;
    uint32_t d = p.dictionarySize;
    bool powerOfTwo = d >= LZMA_DICTIONARY_MIN && (d & (d - 1)) == 0;
    bool wholeMiB = d && d % (1u << 20) == 0 && d <= (DICTIONARY_CAP_MAX_MIB << 20);
    return powerOfTwo || wholeMiB;
}

TrailerLocation LocateTrailer(std::span<const uint8_t> file) {
    TrailerLocation t;
    PeInfo pe = ReadPeInfo(file);
    t.fromSecurityEntry = pe.securityOffset != 0;
    t.end = t.fromSecurityEntry ? pe.securityOffset : static_cast<uint32_t>(file.size());
    if (!pe.isPe) throw Error("not an installer: the file is no Windows program (no PE headers)");
    if (t.end > file.size())
        throw Error("truncated installer: its certificate table should start at offset " + std::to_string(t.end) +
                    ", past the end of the " + std::to_string(file.size()) + "-byte file");
    // The stub's own location rule, so that both read the same trailer.
    PackageLocation location;
    LocateResult result =
        t.end < TAIL_SIZE ? LOCATE_NO_MAGIC : LocatePackage(file.data() + t.end - TAIL_SIZE, t.end, &location);
    if (result == LOCATE_NO_MAGIC) {
        if (t.fromSecurityEntry)
            throw Error(
                "not an installer: a signed Windows program with no package in front of its certificate "
                "table (an installer must be signed after it is built)");
        if (pe.imageEnd > file.size())
            throw Error("truncated installer: the file ends at byte " + std::to_string(file.size()) +
                        ", inside the program in front of the package, which is " + std::to_string(pe.imageEnd) +
                        " bytes long (the file was cut short, as by an interrupted download)");
        if (pe.imageEnd && file.size() > pe.imageEnd && LooksLikeRegionStart(file.subspan(pe.imageEnd)))
            throw Error("truncated installer: " + std::to_string(file.size() - pe.imageEnd) +
                        " bytes follow the program, but the end of the package is missing (the file was cut short, "
                        "as by an interrupted download)");
        throw Error("not an installer: a Windows program with no package appended");
    }
    t.magicPosition = location.magicPosition;
    t.trailerOffset = location.trailerOffset;
    t.gap = MAGIC_HIGHEST_POSITION - t.magicPosition;
    t.checksum = location.checksum;
    t.unpackedSize = location.unpackedSize;
    t.packedSize = location.packedSize;
    t.reserved = location.reserved;
    t.magic = TRAILER_MAGIC;
    if (result == LOCATE_REGION_TOO_LARGE)
        throw Error("damaged installer: the package's trailer gives it " + std::to_string(t.packedSize) +
                    " compressed bytes, but only " + std::to_string(t.trailerOffset) + " lie in front of it");
    t.regionOffset = location.regionOffset;
    return t;
}

void CheckPackageMemory(uint64_t blockSize, uint64_t packedSize) {
    if (blockSize + packedSize <= PACKAGE_MEMORY_LIMIT) return;
    std::string need = packedSize
                           ? std::to_string(blockSize + packedSize) + " bytes: the " + std::to_string(blockSize) +
                                 "-byte block and its " + std::to_string(packedSize) + " compressed bytes"
                           : "at least " + std::to_string(blockSize) + " bytes for the block alone";
    throw Error("the installer would need " + need + "; a 32-bit process can give it at most " +
                std::to_string(PACKAGE_MEMORY_LIMIT) + " (2 GiB less " + std::to_string(PACKAGE_MEMORY_RESERVE >> 20) +
                " MiB for its code, the system's libraries and the wizard), so it could not install: make the "
                "payload smaller");
}

uint64_t MaxUnpackedSize(uint32_t packedSize) {
    // The cheapest LZMA symbol is a repeated match of the longest length, 273 bytes: 14
    // binary decisions (is-match, is-rep, is-rep0, is-rep0-long, two length choices,
    // eight bits of the length tree). A decision costs at least -log2(2017/2048) bits,
    // 0.0220, as an adapted probability stops 31/2048 short of certainty; the range
    // coder never spends less than that. So 8 / (14 * 0.0220) * 273 = 7,090 bytes come
    // out of one compressed byte at the very best. 7,200 leaves room for rounding, and
    // the constant for the property bytes and the coder's first five bytes, which
    // decode nothing.
    constexpr uint64_t BEST_RATIO = 7200, START = 4096;
    return uint64_t{packedSize} * BEST_RATIO + START;
}

Installer DecodeInstaller(std::span<const uint8_t> file, const TrailerLocation& trailer) {
    Installer installer;
    installer.trailer = trailer;
    // Refused before any memory is taken for it: no LZMA stream of that size decodes to that much.
    if (trailer.unpackedSize > MaxUnpackedSize(trailer.packedSize))
        throw Error("the package is damaged: its trailer claims " + std::to_string(trailer.unpackedSize) +
                    " decoded bytes from " + std::to_string(trailer.packedSize) +
                    " compressed ones; LZMA yields at most " + std::to_string(MaxUnpackedSize(trailer.packedSize)));
    // Nothing the builder writes needs more: refused before the memory is taken.
    if (uint64_t{trailer.unpackedSize} + trailer.packedSize > PACKAGE_MEMORY_LIMIT)
        throw Error("the package is damaged: its trailer claims " + std::to_string(trailer.unpackedSize) +
                    " decoded bytes from " + std::to_string(trailer.packedSize) +
                    " compressed ones, more than an installer can allocate (" + std::to_string(PACKAGE_MEMORY_LIMIT) +
                    " bytes together)");
    Decoded decoded;
    try {
        decoded = DecompressRegion(file.subspan(trailer.regionOffset, trailer.packedSize), trailer.unpackedSize);
    } catch (const Error& e) {
        throw Error(std::string("the compressed data is damaged: ") + e.what());
    }
    installer.block = std::move(decoded.data);
    installer.unusedInput = decoded.unusedInput;
    installer.blockSum = ByteSum(installer.block.data(), static_cast<uint32_t>(installer.block.size()));
    if (installer.blockSum != trailer.checksum)
        throw Error("the package is damaged: the byte sum of its decoded data, " + Hex(installer.blockSum, 8) +
                    ", differs from the trailer's checksum " + Hex(trailer.checksum, 8));
    return installer;
}

Installer ReadInstaller(std::span<const uint8_t> file) {
    return DecodeInstaller(file, LocateTrailer(file));
}

}  // namespace marrowby
