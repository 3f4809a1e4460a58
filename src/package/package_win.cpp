// Finding the appended package in the installer's own file and decoding it into one
// block. Each step is one function; every failure ends the load with null, and the
// start-up sequence reports it as damage.
#include <windows.h>

#include "host/host.h"
#include "package/catalog.h"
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

// A silent run's decoding, ahead of the writes. The bytes decoded so far are kept as their
// complement: 0, "all of them", only once the byte sum matched (and for a block decoded
// whole before the walk).
static struct {
    uint8_t* region;
    PackageLocation location;
    uint32_t notDecoded;
    bool ended;
} g_stream;

static void PublishDecoded(uint32_t decoded, uint32_t) {
    __atomic_store_n(&g_stream.notDecoded, ~decoded, __ATOMIC_RELEASE);
}

static DWORD WINAPI DecodeAhead(void* block) {
    if (DecodeBlock(g_stream.region, g_stream.location, static_cast<uint8_t*>(block), PublishDecoded))
        __atomic_store_n(&g_stream.notDecoded, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_stream.ended, true, __ATOMIC_RELEASE);
    return 0;
}

bool AwaitDecoded(uint32_t end) {
    for (;;) {
        bool ended = __atomic_load_n(&g_stream.ended, __ATOMIC_ACQUIRE);
        if (~__atomic_load_n(&g_stream.notDecoded, __ATOMIC_ACQUIRE) >= end) return true;
        if (ended) return false;
        Sleep(1);
    }
}

// Walks the catalog of a block still decoding whenever it may be out: each time the bytes
// decoded have doubled, and at the decoding's end. A walk that passes on the bytes at hand
// passes on every longer run of them, so whether the block is handed over early is settled
// by the stream alone, never by timing; a damaged one is then refused once its sum is
// checked (the install run has put back what it wrote), else here.
static uint8_t* WalkWhileDecoding(uint8_t* block, uint32_t size) {
    for (uint32_t walked = 0;;) {
        bool more = AwaitDecoded(walked * 2 + 1);
        walked = ~__atomic_load_n(&g_stream.notDecoded, __ATOMIC_ACQUIRE);
        if (walked > size) walked = size;  // all of them
        if (ParseCatalog(block, size, walked) == CATALOG_OK) return block;
        if (!more) return nullptr;
    }
}

// Reads the compressed region and loads it into a new block (decoded, checked, its
// catalog walked); null when it cannot be read or is damaged (the process then ends). A
// silent run decodes on a thread of its own, ahead of the writes.
static uint8_t* ReadBlock(HANDLE file, const PackageLocation& location, DecodeProgress progress) {
    // An empty block or region is damaged, whatever these two give for it.
    auto* block = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, location.unpackedSize));
    auto* packed = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, location.packedSize));
    if (!block || !packed || !ReadAt(file, location.regionOffset, packed, location.packedSize)) return nullptr;
    if (g_state.switches.flags & SWITCH_SILENT) {
        g_stream.region = packed;
        g_stream.location = location;
        g_stream.notDecoded = ~0u;
        return CreateThread(nullptr, 0, DecodeAhead, block, 0, nullptr)
                   ? WalkWhileDecoding(block, location.unpackedSize)
                   : nullptr;
    }
    // LoadPackageBlock's two steps, with the packed bytes given back in between.
    bool decoded = DecodeBlock(packed, location, block, progress);
    LocalFree(packed);
    return decoded && ParseCatalog(block, location.unpackedSize, location.unpackedSize) == CATALOG_OK ? block : nullptr;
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
