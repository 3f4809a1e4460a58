/*
 * Builds and reads the installer layout: the stub, the compressed region, the trailer and zero
 * padding, with a certificate table behind them once signed. AssembleInstaller writes that layout.
 * Reading goes the other way, from the end: LocateTrailer finds the trailer and the region, and
 * DecodeInstaller unpacks the region and compares its byte sum with the trailer's checksum.
 * ReadPeInfo supports both sides by telling whether a file carries a certificate table, which
 * decides where the search for the trailer starts.
 */
#include "container.h"

#include <fstream>

#include "error.h"
#include "text.h"

namespace marrowby {
namespace {

// PE header positions, from the PE/COFF layout.
constexpr size_t DOS_LFANEW = 0x3C;
constexpr size_t COFF_HEADER_SIZE = 20;
constexpr size_t OPTIONAL_MAGIC = 0;
constexpr uint16_t PE32_MAGIC = 0x10B, PE32_PLUS_MAGIC = 0x20B;
constexpr size_t PE32_DATA_DIRECTORY = 96, PE32_PLUS_DATA_DIRECTORY = 112;
// This directory entry holds a file offset, not a virtual address as its neighbours do, so
// LocateTrailer can use it as a position in the file.
constexpr size_t SECURITY_DIRECTORY_INDEX = 4;
constexpr size_t DATA_DIRECTORY_ENTRY_SIZE = 8;

}  // namespace

// Never throws for a file that is no PE image: each failed check returns info as it was
// constructed, and isPe is set once the whole security entry is known to lie inside the file.
PeInfo ReadPeInfo(std::span<const uint8_t> file) {
    PeInfo info;
    if (file.size() < DOS_LFANEW + 4 || file[0] != 'M' || file[1] != 'Z') return info;
    // Held in 64 bits, so that adding header sizes to a 32-bit offset near its maximum cannot wrap
    // round and pass the bounds checks.
    uint64_t nt = GetU32(file, DOS_LFANEW);
    uint64_t optional = nt + 4 + COFF_HEADER_SIZE;
    // The size test must stay first: it also proves that the four signature bytes at nt are inside
    // the file.
    if (optional + 2 > file.size() || GetU32(file, nt) != 0x4550) return info;
    uint16_t magic = GetU16(file, optional + OPTIONAL_MAGIC);
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC) return info;
    // For PE32 the entry is at 96 + 4 * 8 = 128 bytes into the optional header, for PE32+ at 112 +
    // 32 = 144.
    uint64_t entry = optional + (magic == PE32_MAGIC ? PE32_DATA_DIRECTORY : PE32_PLUS_DATA_DIRECTORY) +
                     SECURITY_DIRECTORY_INDEX * DATA_DIRECTORY_ENTRY_SIZE;
    if (entry + DATA_DIRECTORY_ENTRY_SIZE > file.size()) return info;
    info.isPe = true;
    info.securityEntryAt = entry;
    info.securityOffset = GetU32(file, entry);
    info.securitySize = GetU32(file, entry + 4);
    return info;
}

uint64_t MaxBlockSize(uint64_t stubSize) {
    // Counts a full INSTALLER_ALIGNMENT although padding takes at most one byte less, so a block
    // of the returned size, stored without gain, still stays under the limit in AssembleInstaller.
    // When nothing is left the result is 0, as the unsigned subtraction would wrap.
    uint64_t overhead = stubSize + LZMA_PROPS_SIZE + TRAILER_SIZE + INSTALLER_ALIGNMENT;
    return overhead >= INSTALLER_LIMIT ? 0 : INSTALLER_LIMIT - overhead;
}

void CheckStub(std::span<const uint8_t> stub, const std::string& path) {
    if (stub.size() < 2 || stub[0] != 'M' || stub[1] != 'Z')
        throw Error("the stub " + path + " is not an executable (no \"MZ\" at its start)");
    // With a signed stub, LocateTrailer would follow the stub's security entry and look for the
    // trailer there, not at the end of the installer.
    if (ReadPeInfo(stub).securityOffset != 0)
        throw Error("the stub " + path +
                    " is signed already; build the installer from an unsigned stub and sign "
                    "the installer afterwards");
}

Bytes AssembleInstaller(std::span<const uint8_t> stub, std::span<const uint8_t> region, uint32_t checksum,
                        uint32_t unpackedSize) {
    uint64_t length = stub.size() + region.size() + TRAILER_SIZE;
    // The outer remainder turns a full step into none for a length that is aligned already. With
    // an alignment of 8, 21 grows by 3 to 24, and 24 stays.
    length += (INSTALLER_ALIGNMENT - length % INSTALLER_ALIGNMENT) % INSTALLER_ALIGNMENT;
    // Checked before the file is built; it also keeps the region's size within the 32 bits of
    // packedSize.
    if (length >= INSTALLER_LIMIT)
        throw Error("the installer would be " + std::to_string(length) + " bytes long; it must stay below 2 GiB");
    Bytes file(stub.begin(), stub.end());
    file.insert(file.end(), region.begin(), region.end());
    // The trailer follows the region directly and the padding comes after it, so its offset is
    // taken before the resize.
    size_t trailer = file.size();
    file.resize(length);  // the trailer and the padding, zero
    PutU32(file, trailer + offsetof(PackageTrailer, checksum), checksum);
    PutU32(file, trailer + offsetof(PackageTrailer, unpackedSize), unpackedSize);
    PutU32(file, trailer + offsetof(PackageTrailer, packedSize), static_cast<uint32_t>(region.size()));
    PutU32(file, trailer + offsetof(PackageTrailer, reserved), 0);
    PutU32(file, trailer + offsetof(PackageTrailer, magic), TRAILER_MAGIC);
    return file;
}

TrailerLocation LocateTrailer(std::span<const uint8_t> file) {
    TrailerLocation t;
    PeInfo pe = ReadPeInfo(file);
    t.fromSecurityEntry = pe.securityOffset != 0;
    t.end = t.fromSecurityEntry ? pe.securityOffset : static_cast<uint32_t>(file.size());
    // Can fail only for an end taken from the security entry. Together with the next check it
    // keeps the tail pointer passed to LocatePackage inside the file.
    if (t.end > file.size())
        throw Error("the security entry points at offset " + std::to_string(t.end) + ", past the end of the " +
                    std::to_string(file.size()) + "-byte file");
    if (t.end < TAIL_SIZE) throw Error("the file ends before the " + std::to_string(TAIL_SIZE) + "-byte tail");
    // The stub's own location rule, so that both read the same trailer.
    PackageLocation location;
    LocateResult result = LocatePackage(file.data() + t.end - TAIL_SIZE, t.end, &location);
    if (result == LOCATE_NO_MAGIC)
        throw Error("no package: the trailer's magic is not within the " + std::to_string(TAIL_SIZE) +
                    " bytes in front of offset " + std::to_string(t.end) +
                    (t.fromSecurityEntry ? " (the certificate table)" : " (the end of the file)"));
    t.magicPosition = location.magicPosition;
    t.trailerOffset = location.trailerOffset;
    // The number of bytes between the trailer and t.end: 0 when the magic is at its highest
    // position, 3 when it is found 3 bytes lower.
    t.gap = MAGIC_HIGHEST_POSITION - t.magicPosition;
    t.checksum = location.checksum;
    t.unpackedSize = location.unpackedSize;
    t.packedSize = location.packedSize;
    t.reserved = location.reserved;
    t.magic = TRAILER_MAGIC;
    if (result == LOCATE_REGION_TOO_LARGE)
        throw Error("the trailer's packedSize " + std::to_string(t.packedSize) + " reaches in front of the file");
    t.regionOffset = location.regionOffset;
    return t;
}

// t must come from LocateTrailer on the same file, because subspan does not check its bounds.
// Compressed bytes left over are recorded, not refused.
Installer DecodeInstaller(std::span<const uint8_t> file, const TrailerLocation& t) {
    Installer installer;
    installer.trailer = t;
    Decoded decoded = DecompressRegion(file.subspan(t.regionOffset, t.packedSize), t.unpackedSize);
    installer.block = std::move(decoded.data);
    installer.unusedInput = decoded.unusedInput;
    installer.blockSum = ByteSum(installer.block.data(), static_cast<uint32_t>(installer.block.size()));
    if (installer.blockSum != t.checksum)
        throw Error("the block's byte sum " + Hex(installer.blockSum, 8) + " differs from the trailer's checksum " +
                    Hex(t.checksum, 8));
    return installer;
}

Installer ReadInstaller(std::span<const uint8_t> file) {
    return DecodeInstaller(file, LocateTrailer(file));
}

Bytes ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error("cannot open " + path);
    // The file was opened at its end, so this position is its size; a failed tellg gives -1, which
    // the next check refuses.
    std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) >= INSTALLER_LIMIT * 2)
        throw Error("cannot read " + path + ": not a file of a usable size");
    Bytes bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw Error("cannot read " + path);
    return bytes;
}

}  // namespace marrowby
