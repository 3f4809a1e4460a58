// Prints, for a large-address-aware 32-bit process, the free address space and its largest
// free range (what one block can take) with the stub's libraries loaded, the largest
// block and packed region that can be allocated one after the other, and what a wizard
// of windows, the rich edit control and a shell link take from it afterwards.
//
//   address_space.exe      (under Wine: wine address_space.exe, in each prefix)
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>

namespace {

// The libraries the stub loads before it reads its package.
const wchar_t* const LIBRARIES[] = {L"uxtheme",  L"dwmapi",   L"version", L"cryptbase", L"cryptsp", L"sspicli",
                                    L"propsys",  L"profapi",  L"userenv", L"ntmarta",   L"apphelp", L"windowscodecs",
                                    L"linkinfo", L"srvcli",   L"cscapi",  L"ntshrui",   L"mpr",     L"oleacc",
                                    L"wtsapi32", L"riched20", L"msimg32", L"user32",    L"gdi32",   L"advapi32",
                                    L"shlwapi",  L"shell32",  L"ole32",   L"oleaut32",  L"comctl32"};

struct Free {
    unsigned long long total = 0, largest = 0;
};

Free FreeSpace() {
    Free f;
    MEMORY_BASIC_INFORMATION m;
    // Up to 4 GiB, in steps of regions; a range VirtualQuery does not describe is skipped
    // by 64 KiB.
    for (unsigned long long at = 0x10000; at < (4ull << 30);) {
        if (VirtualQuery(reinterpret_cast<void*>(static_cast<UINT_PTR>(at)), &m, sizeof m) != sizeof m) {
            at += 0x10000;
            continue;
        }
        unsigned long long end =
            reinterpret_cast<UINT_PTR>(m.BaseAddress) + static_cast<unsigned long long>(m.RegionSize);
        if (m.State == MEM_FREE) {
            f.total += m.RegionSize;
            if (m.RegionSize > f.largest) f.largest = m.RegionSize;
        }
        if (end <= at) break;
        at = end;
    }
    return f;
}

void Print(const char* what, const Free& f) {
    printf("%-44s free %5llu MiB, largest range %5llu MiB\n", what, f.total >> 20, f.largest >> 20);
}

// The largest LocalAlloc that succeeds, to 1 MiB.
unsigned long long LargestAllocation() {
    unsigned long long low = 0, high = 4096ull << 20;
    while (high - low > (1 << 20)) {
        unsigned long long mid = (low + high) / 2;
        if (HLOCAL p = LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(mid))) {
            LocalFree(p);
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

}  // namespace

int wmain() {
    Print("at start", FreeSpace());
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    for (const wchar_t* name : LIBRARIES) {
        wchar_t path[MAX_PATH + 20];
        wsprintfW(path, L"%s\\%s.dll", system, name);
        LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    InitCommonControls();
    CoInitialize(nullptr);
    Free loaded = FreeSpace();
    Print("with the stub's libraries", loaded);

    // The block first, then the packed region, as the stub allocates them: for blocks of
    // several sizes, the largest packed region beside it, and the room left once the
    // packed region is freed again after the decode (where the wizard lives).
    unsigned long long block = LargestAllocation();
    printf("largest block %llu MiB\n", block >> 20);
    for (unsigned long long size = 256ull << 20; size <= block; size += 256ull << 20) {
        if (size + (256ull << 20) > block) size = block;
        HLOCAL held = LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(size));
        unsigned long long packed = held ? LargestAllocation() : 0;
        printf("  block %5llu MiB: largest packed region %5llu MiB, block + packed %5llu MiB\n", size >> 20,
               packed >> 20, (size + packed) >> 20);
        if (held) LocalFree(held);
    }

    // The wizard's windows, its rich edit log and a shell link, as an install makes them.
    Free before = FreeSpace();
    HWND window = CreateWindowExW(0, L"STATIC", L"wizard", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, nullptr, nullptr,
                                  nullptr, nullptr);
    CreateWindowExW(0, L"RichEdit20W", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 500, 200, window, nullptr,
                    nullptr, nullptr);
    CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 210, 500, 20, window, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOW);
    IShellLinkW* link = nullptr;
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (link) link->Release();
    Free after = FreeSpace();
    Print("with the wizard's windows and a shell link", after);
    printf("the wizard and the link took %llu MiB\n", (before.total - after.total) >> 20);
    DestroyWindow(window);
    CoUninitialize();
    return 0;
}
