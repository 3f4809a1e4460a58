// Finding the appended package in the installer's own file and decoding it into one
// block. Each step is one function; every failure ends the load with null, and the
// start-up sequence reports it as damage.
#include <windows.h>

#include "host/host.h"
#include "package/package.h"
#include "runtime/wide.h"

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

// Reads the compressed region and loads it into a new block (decoded, checked, its
// catalog walked); null when it cannot be read or is damaged.
static uint8_t* ReadBlock(HANDLE file, const PackageLocation& location, DecodeProgress progress) {
    // An empty block or region is damaged, whatever these two give for it.
    auto* block = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, location.unpackedSize));
    auto* packed = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, location.packedSize));
    bool decoded = block && packed && ReadAt(file, location.regionOffset, packed, location.packedSize) &&
                   LoadPackageBlock(packed, location, block, progress) == LOAD_OK;
    if (packed) LocalFree(packed);
    if (decoded) return block;
    if (block) LocalFree(block);
    return nullptr;
}

bool IsKnownCodePage(uint32_t codePage) {
    return !codePage || IsValidCodePage(codePage);
}

int DecodePackageText(const char* text, int size, char16_t* out, int room) {
    UINT codePage = PackageHeader()->codePage;  // 0 is CP_ACP
    int n = MultiByteToWideChar(codePage, codePage ? MB_ERR_INVALID_CHARS : 0, text, size, AsWide(out), room);
    return n || GetLastError() != ERROR_NO_UNICODE_TRANSLATION ? n : TEXT_INVALID;
}

uint8_t* LoadPackage(PackageFound found) {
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
    // The file stays open, for reading, until the installer exits.
    return ReadBlock(file, location, found(location.reserved));
}
