// extract_bench FOLDER [MEGABYTES]: builds a package block in memory (files of mixed
// sizes, a few hundred MB), writes it under FOLDER\extracted with the stub's
// ExtractFiles, then copies the same files with CopyFileW to FOLDER\copied on the same
// disk, and prints both rates in MB/s (10^6 bytes per second).
#include <shlwapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "install/install_steps.h"
#include "package/catalog.h"

// The log goes nowhere here; formatting it stays in the measured time.
void AppendLog(const wchar_t* format, ...) {
    wchar_t piece[LOG_PIECE_ROOM];
    va_list args;
    va_start(args, format);
    wvnsprintfW(piece, LOG_PIECE_ROOM, format, args);
    va_end(args);
}
void KeepResponsive() {}

// One in eight files is large (16 MiB), the rest spread from 4 KiB to 2 MiB: an
// installation's mix of a few big libraries and many small files.
static uint32_t FileSize(uint32_t i) {
    return i % 8 == 0 ? 16u << 20 : (4096u << (i % 10)) - i;
}

struct Layout {
    uint32_t count;
    uint64_t bytes;
};

static Layout Plan(uint64_t wanted) {
    Layout layout = {0, 0};
    while (layout.bytes < wanted) layout.bytes += FileSize(layout.count++);
    return layout;
}

// Header, entries, no languages or settings (the extraction reads none), names, data.
static uint8_t* BuildBlock(const Layout& layout) {
    uint32_t namesStart = BLOCK_HEADER_SIZE + FILE_ENTRY_SIZE * layout.count;
    uint32_t namesSize = 24 * layout.count;
    uint64_t size = namesStart + namesSize + layout.bytes;
    uint8_t* block = static_cast<uint8_t*>(VirtualAlloc(NULL, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!block) return NULL;
    BlockHeader* header = reinterpret_cast<BlockHeader*>(block);
    header->fileCount = layout.count;
    char* names = reinterpret_cast<char*>(block + namesStart);
    uint32_t data = namesStart + namesSize;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < layout.count; ++i) {
        FileEntry* entry = reinterpret_cast<FileEntry*>(block + BLOCK_HEADER_SIZE) + i;
        entry->lastWriteTime = 0x01D9000000000000ull;
        entry->flags = FE_ARCH_MASK | FE_OS_MASK;
        entry->size = FileSize(i);
        entry->nameOffset = 24 * i;
        entry->dataOffset = data;
        wsprintfA(names + 24 * i, "d%02u\\f%05u.bin", i % 16, i);
        // Incompressible bytes, so that no layer below can shortcut the writes.
        uint32_t* words = reinterpret_cast<uint32_t*>(block + data);
        for (uint32_t w = 0; w < entry->size / 4; ++w) words[w] = seed = seed * 1664525u + 1013904223u;
        data += entry->size;
    }
    g_state.block = block;
    g_state.namesBase = names;
    g_state.totalSize = layout.bytes;
    g_state.host.arch = ARCH_X86;
    g_state.host.osClass = OS_WIN10;
    return block;
}

static double Seconds(LARGE_INTEGER start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

static void MakeFolder(wchar_t* out, const wchar_t* base, const wchar_t* name) {
    wsprintfW(out, L"%s\\%s\\", base, name);
    CreateDirectoryW(out, NULL);
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: extract_bench FOLDER [MEGABYTES]\n");
        return 2;
    }
    uint64_t megabytes = argc > 2 ? _wtoi(argv[2]) : 300;
    Layout layout = Plan(megabytes * 1000000);
    if (!BuildBlock(layout)) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    wchar_t extracted[MAX_PATH], copied[MAX_PATH];
    MakeFolder(extracted, argv[1], L"extracted");
    MakeFolder(copied, argv[1], L"copied");
    uint32_t folderLength = lstrlenW(extracted);

    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    int failed = ExtractFiles(extracted, extracted + folderLength);
    double extractSeconds = Seconds(start);
    extracted[folderLength] = 0;  // the extraction wrote each name behind the folder
    if (failed) {
        fprintf(stderr, "extraction failed\n");
        return 1;
    }

    // The plain copy reads the extracted files back and writes them again; the
    // folders are made first so that both sides pay for the same directories.
    wchar_t from[MAX_PATH], to[MAX_PATH];
    for (uint32_t d = 0; d < 16 && d < layout.count; ++d) {
        wsprintfW(to, L"%sd%02u", copied, d);
        CreateDirectoryW(to, NULL);
    }
    QueryPerformanceCounter(&start);
    for (uint32_t i = 0; i < layout.count; ++i) {
        wsprintfW(from, L"%sd%02u\\f%05u.bin", extracted, i % 16, i);
        wsprintfW(to, L"%sd%02u\\f%05u.bin", copied, i % 16, i);
        if (!CopyFileW(from, to, FALSE)) {
            fprintf(stderr, "copy failed: %lu\n", GetLastError());
            return 1;
        }
    }
    double copySeconds = Seconds(start);

    double mb = double(layout.bytes) / 1e6;
    printf("payload: %u files, %.1f MB\n", layout.count, mb);
    printf("extraction (ExtractFiles): %.3f s = %.1f MB/s\n", extractSeconds, mb / extractSeconds);
    printf("plain copy (CopyFileW):    %.3f s = %.1f MB/s\n", copySeconds, mb / copySeconds);
    return 0;
}
