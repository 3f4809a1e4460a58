// Finding the appended package in the installer's own file and decoding it into one
// block. Each step is one function; every failure ends the load with null, and the
// start-up sequence reports it as damage.
#include <windows.h>

#include "host/host.h"
#include "package/catalog.h"
#include "package/entry_name.h"
#include "package/package.h"
#include "runtime/memory.h"

// Reads count bytes at a file offset; false unless all of them arrived.
static bool ReadAt(HANDLE file, uint32_t offset, void* buffer, uint32_t count) {
    DWORD got = 0;
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        return false;
    }
    return ReadFile(file, buffer, count, &got, nullptr) && got == count;
}

// The security entry of the loaded image: where a signed file's package ends. 0 for
// an unsigned file, and false when the image is not a PE image at all.
static bool ReadCertificateOffset(uint32_t* offset) {
    auto* image = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    if (!image || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    *offset = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].VirtualAddress;
    return true;
}

// The installer's own file, kept open for reading until the process ends.
static HANDLE OpenOwnFile() {
    wchar_t path[PATH_ROOM];
    if (!GetModuleFileNameW(nullptr, path, PATH_ROOM)) return INVALID_HANDLE_VALUE;
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads the tail in front of end (the certificate table, else the end of the file)
// and locates the package from the trailer in it.
static bool FindPackage(HANDLE file, uint32_t end, PackageLocation* location) {
    if (!end) end = GetFileSize(file, nullptr);
    uint8_t tail[TAIL_SIZE];
    return end >= TAIL_SIZE && end != INVALID_FILE_SIZE && ReadAt(file, end - TAIL_SIZE, tail, TAIL_SIZE) &&
           LocatePackage(tail, end, location) == LOCATE_OK;
}

// Reads the compressed region and decodes it into a new block. Returns the block, or
// null; *produced receives the bytes decoded.
static uint8_t* DecodePackage(HANDLE file, const PackageLocation& location, uint32_t* produced) {
    auto* block = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, location.unpackedSize ? location.unpackedSize : 1));
    auto* packed = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, location.packedSize ? location.packedSize : 1));
    *produced = 0;
    if (block && packed && ReadAt(file, location.regionOffset, packed, location.packedSize)) {
        *produced = DecodeLzmaRaw(packed, location.packedSize, block, location.unpackedSize);
    }
    if (packed) LocalFree(packed);
    return block;
}

int DecodePackageText(const char* text, int size, wchar_t* out, int room) {
    UINT codePage = PackageHeader()->codePage;  // 0 is CP_ACP
    return MultiByteToWideChar(codePage, codePage ? MB_ERR_INVALID_CHARS : 0, text, size, out, room);
}

int DecodeEntryName(const FileEntry* entry, wchar_t* out, int room) {
    return DecodePackageText(g_state.namesBase + entry->nameOffset, -1, out, room);
}

// Every entry's name, applicable or not, and MainExe must name a file inside the
// installation folder: a hand-made or damaged package could otherwise write over any
// file of the system, elevated. A name too long to decode here can never be written.
// In a code page of its own, the package's names and license text must decode.
static bool CheckTexts() {
    const BlockHeader* header = PackageHeader();
    if (header->codePage && !IsValidCodePage(header->codePage)) return false;
    wchar_t name[2 * PATH_ROOM];
    for (uint32_t i = 0; i < header->fileCount; ++i) {
        const FileEntry* entry = PackageEntry(i);
        int n = DecodeEntryName(entry, name, 2 * PATH_ROOM);
        if (!n && header->codePage && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) return false;
        if (n && CheckEntryName(reinterpret_cast<char16_t*>(name), n - 1, entry->flags & FE_DIRECTORY_ONLY) != NAME_OK)
            return false;
    }
    if (header->codePage && header->licenseIndex != LICENSE_NONE) {
        const FileEntry* license = PackageEntry(header->licenseIndex);
        if (license->size && !DecodePackageText(reinterpret_cast<const char*>(g_state.block + license->dataOffset),
                                                static_cast<int>(license->size), nullptr, 0))
            return false;
    }
    const char16_t* mainExe = GetSetting(SETTING_MAIN_EXE);
    return CheckEntryName(mainExe, TextLength(mainExe), false) == NAME_OK;
}

uint8_t* LoadPackage() {
    ProbeHost();  // the catalog's entry masks and registry view need it
    uint32_t end = 0;
    if (!ReadCertificateOffset(&end)) return nullptr;
    HANDLE file = OpenOwnFile();
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    PackageLocation location;
    if (!FindPackage(file, end, &location)) {
        CloseHandle(file);
        return nullptr;
    }
    g_state.copy.file = file;
    uint32_t produced;
    uint8_t* block = DecodePackage(file, location, &produced);
    if (!block || ByteSum(block, produced) != location.checksum) return nullptr;
    if (ParseCatalog(block, produced) != CATALOG_OK || !CheckTexts()) return nullptr;
    return block;
}
