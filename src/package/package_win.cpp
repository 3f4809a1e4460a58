// Finding the appended package in the installer's own file and decoding it into one
// block. Every failure returns null; the start-up sequence reports it as damage.
#include <windows.h>

#include "host/host.h"
#include "package/catalog.h"
#include "package/package.h"

// Reads count bytes at a file offset; false unless all of them arrived.
static bool ReadAt(HANDLE file, uint32_t offset, void* buffer, uint32_t count, DWORD* got) {
    *got = 0;
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        return false;
    }
    return ReadFile(file, buffer, count, got, nullptr) != 0;
}

int InitCopyContext(CopyContext* context, void* file) {
    context->file = file;
    context->scratch = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, COPY_SCRATCH_SIZE));
    return context->scratch != nullptr;
}

uint32_t DecodePackage(CopyContext* context, uint32_t offset, uint32_t packedSize, uint8_t* out,
                       uint32_t unpackedSize) {
    auto* packed = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, packedSize ? packedSize : 1));
    if (!packed) return 0;
    DWORD got = 0;
    uint32_t count = 0;
    if (ReadAt(context->file, offset, packed, packedSize, &got) && got >= LZMA_PROPS_SIZE) {
        count = DecodeLzmaRaw(packed, got, out, unpackedSize);
    }
    LocalFree(packed);
    return count;
}

uint8_t* LoadPackage() {
    auto* image = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    if (!image || reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    g_state.host.arch = DetectArchitecture();
    g_state.host.osClass = DetectOsClass();

    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    uint32_t end = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].VirtualAddress;

    wchar_t path[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return nullptr;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (!end) end = GetFileSize(file, nullptr);

    uint8_t tail[TAIL_SIZE];
    DWORD got = 0;
    int n = -1;
    if (end >= TAIL_SIZE && ReadAt(file, end - TAIL_SIZE, tail, TAIL_SIZE, &got) && got == TAIL_SIZE) {
        n = FindTrailerMagic(tail);
    }
    if (n < 0) {
        CloseHandle(file);
        return nullptr;
    }
    const auto* trailer = reinterpret_cast<const PackageTrailer*>(tail + n + 4 - TRAILER_SIZE);
    uint32_t trailerStart = end - TAIL_SIZE + n + 4 - TRAILER_SIZE;
    // A packed size reaching in front of the file would wrap the start offset.
    if (trailer->packedSize > trailerStart) return nullptr;
    uint32_t start = trailerStart - trailer->packedSize;

    auto* block = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, trailer->unpackedSize ? trailer->unpackedSize : 1));
    if (!block) return nullptr;
    if (!InitCopyContext(&g_state.copy, file)) return nullptr;
    uint32_t count = DecodePackage(&g_state.copy, start, trailer->packedSize, block, trailer->unpackedSize);
    if (ByteSum(block, count) != trailer->checksum) return nullptr;
    if (!ParseCatalog(block, count)) return nullptr;
    return block;
}
