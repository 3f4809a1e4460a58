// The installer file: stub, compressed region, trailer, zero padding. Finding the
// trailer follows the stub's own rules, so that what inspect finds is what the stub
// finds.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/limits.h"
#include "block/lzma_codec.h"
#include "package/package.h"  // the stub's trailer search and byte sum, shared

namespace marrowby {

// What the installer, a 32-bit process, can allocate for its block and, beside it while
// it decodes, the packed region: 2 GiB of address space (a 32-bit Windows; under Wine an
// x64 host gives no more in one piece) less a reserve for the stub's image, stack and
// heap, the system's libraries, and the wizard's windows, the folder browser and the
// shell links it makes afterwards. Under Wine on an x86 and an x64 prefix, with the
// stub's libraries loaded, any block and packed region of 1,883 MiB together still fit;
// 256 MiB keeps 91 MiB of that for what comes after the decode.
inline constexpr uint64_t PACKAGE_MEMORY_RESERVE = uint64_t{256} << 20;
inline constexpr uint64_t PACKAGE_MEMORY_LIMIT = (uint64_t{2} << 30) - PACKAGE_MEMORY_RESERVE;
// Throws Error when a block and its packed region (0 before compression) need more.
void CheckPackageMemory(uint64_t blockSize, uint64_t packedSize);
// The file is padded to this multiple so that Authenticode signing adds no padding of
// its own in front of the certificate table.
inline constexpr uint32_t INSTALLER_ALIGNMENT = 8;

struct PeInfo {
    bool isPe = false;            // "MZ", then "PE\0\0" where e_lfanew points
    uint32_t securityOffset = 0;  // first field of the security directory entry
    uint32_t securitySize = 0;
    uint64_t securityEntryAt = 0;  // file offset of that entry
    // Where the fields signing rewrites lie: the image checksum and the security entry.
    uint32_t checksumField = 0, securityEntryField = 0;
    // The end of the headers and sections; 0 when the headers give no sections. What
    // lies behind it was appended: the package, the certificate table.
    uint64_t imageEnd = 0;
};
PeInfo ReadPeInfo(std::span<const uint8_t> file);

// The largest block that can still make an installer below INSTALLER_LIMIT.
uint64_t MaxBlockSize(uint64_t stubSize);

// Refuses a stub that is no executable or that is signed already (a certificate
// table in front of the package would hide it from the stub's search).
void CheckStub(std::span<const uint8_t> stub, const std::string& path);

// What follows the stub and the region of regionEnd bytes together: the trailer and
// the zero padding to INSTALLER_ALIGNMENT; trailerBits (TRAILER_ bits) go into the
// trailer's reserved field. Throws Error when the file would reach 2 GiB.
Bytes InstallerTail(uint64_t regionEnd, uint32_t checksum, uint32_t unpackedSize, uint32_t packedSize,
                    uint32_t trailerBits);

// stub | region | trailer | zero padding to INSTALLER_ALIGNMENT.
Bytes AssembleInstaller(std::span<const uint8_t> stub, std::span<const uint8_t> region, uint32_t checksum,
                        uint32_t unpackedSize);

struct TrailerLocation {
    uint32_t end = 0;  // E
    bool fromSecurityEntry = false;
    uint32_t magicPosition = 0;  // in the TAIL_SIZE bytes in front of E
    uint32_t trailerOffset = 0;  // file offset of the trailer
    uint32_t gap = 0;            // zero bytes between trailer and E
    uint32_t checksum = 0, unpackedSize = 0, packedSize = 0, reserved = 0, magic = 0;
    uint32_t regionOffset = 0;
};
// Throws Error when there is no trailer where the stub looks for it, saying whether the
// file is no installer at all or one cut short.
TrailerLocation LocateTrailer(std::span<const uint8_t> file);

struct Installer {
    TrailerLocation trailer;
    Bytes block;
    size_t unusedInput = 0;
    uint32_t blockSum = 0;
};
// The most bytes an LZMA region of packedSize bytes can decode to.
uint64_t MaxUnpackedSize(uint32_t packedSize);

// Decodes the region the trailer locates and checks the byte sum; throws Error at the
// first failure. Damage to the compressed data is named as such, whatever the decoder
// makes of it.
Installer DecodeInstaller(std::span<const uint8_t> file, const TrailerLocation& trailer);
// LocateTrailer, then DecodeInstaller.
Installer ReadInstaller(std::span<const uint8_t> file);

}  // namespace marrowby
