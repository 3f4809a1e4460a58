// The stub imports kernel32 alone, and from it only what binding needs. Every other
// library is loaded here, after the DLL search is locked, from the system folder: an
// installer runs from a downloads folder, where a DLL named like a system library would
// otherwise be loaded in its place, some of them while the imports are bound, before the
// entry point runs.
#include <windows.h>

#include "host/host.h"
#include "host/libraries.h"
#include "host/name_table.h"

// The functions the stub calls, per library, with their stdcall argument bytes. The
// compiler calls each through the pointer __imp__Name@Bytes, which an import table
// would fill; here the slots of that name are ours, filled by BindSystemLibraries. A
// function missing from these lists is imported from its library's import library
// instead, which the build's size check refuses for every library but kernel32. kernel32's
// functions are bound here too (a name and a slot take about 14 file bytes less than an
// import), all but the five that binding itself calls: ExitProcess, GetModuleHandleW,
// GetProcAddress, GetSystemDirectoryW, LoadLibraryExW.
// clang-format off
#define KERNEL32_FUNCTIONS(F)                                                                           \
    F(CloseHandle, 4) F(CreateDirectoryW, 8) F(CreateFileW, 28) F(CreateProcessW, 40)                   \
    F(CreateThread, 24) F(DeleteFileW, 4) F(ExpandEnvironmentStringsW, 12) F(FindClose, 4)              \
    F(FindFirstFileW, 8) F(FormatMessageW, 28) F(GetCommandLineW, 0) F(GetCurrentProcess, 0)            \
    F(GetFileAttributesW, 4) F(GetFileInformationByHandle, 8) F(GetFileSize, 8) F(GetLastError, 0)      \
    F(GetModuleFileNameW, 12) F(GetNativeSystemInfo, 4) F(GetProcessHeap, 0) F(GetTickCount, 0)         \
    F(GetUserDefaultLangID, 0) F(GetVersionExW, 4) F(HeapAlloc, 12) F(HeapFree, 12)                     \
    F(IsValidCodePage, 4) F(LocalAlloc, 8) F(LocalFree, 4) F(MoveFileExW, 12)           \
    F(MultiByteToWideChar, 24) F(OpenMutexW, 12) F(ReadFile, 20) F(RemoveDirectoryW, 4) F(SetEndOfFile, 4) \
    F(SetFileAttributesW, 8) F(SetFilePointer, 16) F(SetFileTime, 16) F(Sleep, 4) F(VirtualAlloc, 16)  \
    F(WideCharToMultiByte, 32) \
    F(WriteFile, 20)
#define USER32_FUNCTIONS(F)                                                                             \
    F(CheckDlgButton, 12) F(CreateWindowExW, 48) F(DestroyWindow, 4) F(DialogBoxParamW, 20)             \
    F(DispatchMessageW, 4) F(EnableMenuItem, 12) F(EnableWindow, 8) F(EndDialog, 8)                     \
    F(FindWindowW, 8) F(GetClientRect, 8) F(GetDlgCtrlID, 4) F(GetDlgItem, 8) F(GetDlgItemTextW, 16)    \
    F(GetSystemMenu, 8) F(GetSystemMetrics, 4) F(GetWindowRect, 8) F(InflateRect, 12)                   \
    F(InvalidateRect, 12) F(IsDlgButtonChecked, 8) F(IsWindowEnabled, 4) F(KillTimer, 8)                \
    F(LoadCursorW, 8) F(LoadIconW, 8) F(MapWindowPoints, 16) F(MessageBoxW, 16) F(MsgWaitForMultipleObjects, 20)               \
    F(PeekMessageW, 20) F(PostMessageW, 16) F(SendMessageW, 16) F(SetCursor, 4)    \
    F(SetDlgItemTextW, 12) F(SetFocus, 4) F(SetProcessDefaultLayout, 4) F(SetTimer, 16) F(SetWindowLongW, 12)\
    F(SetWindowTextW, 8) F(ShowWindow, 8)         \
    F(TranslateMessage, 4) F(UpdateWindow, 4)
#define GDI32_FUNCTIONS(F) F(CreateFontW, 56) F(GetStockObject, 4) F(SetBkMode, 8)
#define ADVAPI32_FUNCTIONS(F)                                                                           \
    F(RegCloseKey, 4) F(RegCreateKeyExA, 36) F(RegOpenKeyExA, 20) F(RegQueryValueExW, 24)              \
    F(RegSetValueExW, 24)
#define SHLWAPI_FUNCTIONS(F) F(SHAutoComplete, 8) F(wvnsprintfW, 16)
#define SHELL32_FUNCTIONS(F)                                                                            \
    F(IsUserAnAdmin, 0) F(SHBrowseForFolderW, 4) F(SHChangeNotify, 16) F(SHGetMalloc, 4)               \
    F(SHGetPathFromIDListW, 8) F(SHGetSpecialFolderLocation, 12) F(SHGetSpecialFolderPathW, 16)        \
    F(ShellExecuteW, 24)
#define OLE32_FUNCTIONS(F) F(CoCreateInstance, 20) F(CoInitialize, 4) F(CoUninitialize, 0)
#define OLEAUT32_FUNCTIONS(F) F(SysAllocString, 4) F(SysFreeString, 4)
#define COMCTL32_FUNCTIONS(F) F(InitCommonControls, 0)
#define NTDLL_FUNCTIONS(F) F(NtCreateFile, 44) F(NtSetInformationFile, 20) F(RtlNtStatusToDosError, 4)
#define NO_FUNCTIONS(F)

// How a library is loaded: the first character of its record in LIBRARY_TABLE.
// UNLOCKED: only where the search could not be locked (no SetDefaultDllDirectories: XP,
// Vista, 7 without its update). There the program's folder is still searched, so each
// library that the shell, COM, the common controls and rich edit load later by plain name
// is loaded first by its full path; a later load by name then finds it loaded.
// SYSTEM: always, by its full path.
// BY_NAME: always, by plain name: comctl32 must come through the manifest's side-by-side
// redirection to version 6, which a full path would bypass.
// A library without functions that is missing is skipped: not every release has each.
#define UNLOCKED "u"
#define SYSTEM "s"
#define BY_NAME "n"

// The one table of libraries, in load order. The preloads come first, so that the
// libraries loaded after them find them loaded. Each is loaded later by plain name, and
// so, without the locked search, from the installer's folder:
//   uxtheme        the visual styles: comctl32 6, for its themed controls
//   dwmapi         desktop composition: uxtheme and user32, for the window frames
//   version        version resources: the shell and apphelp read them
//   cryptbase      advapi32's random numbers, which COM's GUIDs use
//   cryptsp        advapi32's CryptoAPI layer, under the same calls
//   sspicli        advapi32's security client: COM, when it asks who the user is
//   propsys        the shell's property system: the folder browser, shell items
//   profapi        the profile's folders, under userenv
//   userenv        the user's profile: the shell, for the special folders
//   ntmarta        advapi32's access-control provider: a registry key created
//   apphelp        the compatibility layer: a program started (the product at Finish)
//   windowscodecs  image decoding: the shell's and the folder browser's icons
//   linkinfo       a shortcut's volume information: a shortcut saved
//   srvcli         network shares: the folder browser's network places
//   cscapi         offline files: the shell, asking about a folder
//   ntshrui        the shell's sharing extension: the folder browser
//   mpr            network drives: the shell, resolving a path
//   oleacc         accessibility: the common controls
//   wtsapi32       remote sessions: the shell and the common controls
//   riched20       rich edit: the wizard's fallback view, which other rich edit libraries load by name
// msimg32 is loaded always: Wine resolves delay-loaded imports (uxtheme's of msimg32)
// without the default directories.
#define SYSTEM_LIBRARIES(L)                                                                             \
    L(UNLOCKED, uxtheme, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, dwmapi, NO_FUNCTIONS)                                                                   \
    L(UNLOCKED, version, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, cryptbase, NO_FUNCTIONS)                                                                \
    L(UNLOCKED, cryptsp, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, sspicli, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, propsys, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, profapi, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, userenv, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, ntmarta, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, apphelp, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, windowscodecs, NO_FUNCTIONS)                                                            \
    L(UNLOCKED, linkinfo, NO_FUNCTIONS)                                                                 \
    L(UNLOCKED, srvcli, NO_FUNCTIONS)                                                                   \
    L(UNLOCKED, cscapi, NO_FUNCTIONS)                                                                   \
    L(UNLOCKED, ntshrui, NO_FUNCTIONS)                                                                  \
    L(UNLOCKED, mpr, NO_FUNCTIONS)                                                                      \
    L(UNLOCKED, oleacc, NO_FUNCTIONS)                                                                   \
    L(UNLOCKED, wtsapi32, NO_FUNCTIONS)                                                                 \
    L(UNLOCKED, riched20, NO_FUNCTIONS)                                                                 \
    L(SYSTEM, msimg32, NO_FUNCTIONS)                                                                    \
    L(SYSTEM, kernel32, KERNEL32_FUNCTIONS)                                                             \
    L(SYSTEM, user32, USER32_FUNCTIONS)                                                                 \
    L(SYSTEM, gdi32, GDI32_FUNCTIONS)                                                                   \
    L(SYSTEM, advapi32, ADVAPI32_FUNCTIONS)                                                             \
    L(SYSTEM, shlwapi, SHLWAPI_FUNCTIONS)                                                               \
    L(SYSTEM, shell32, SHELL32_FUNCTIONS)                                                               \
    L(SYSTEM, ole32, OLE32_FUNCTIONS)                                                                   \
    L(SYSTEM, oleaut32, OLEAUT32_FUNCTIONS)                                                             \
    L(SYSTEM, ntdll, NTDLL_FUNCTIONS)                                                                   \
    L(BY_NAME, comctl32, COMCTL32_FUNCTIONS)
// clang-format on

// Room for a backslash, the longest library name and its terminator after the system
// folder's path (LoadLibraryExW adds the ".dll").
static const UINT LIBRARY_NAME_ROOM = 16;
#define FITS(mode, library, FUNCTIONS) static_assert(sizeof(#library) < LIBRARY_NAME_ROOM, #library " fits");
SYSTEM_LIBRARIES(FITS)

// The records: mode, library name, then its function names, each ending in a zero, then
// one more zero. The table ends with a zero mode. Only its front-coded form
// (host/name_table.h) is stored.
#define FUNCTION_NAME(name, bytes) #name "\0"
#define LIBRARY_RECORD(mode, library, FUNCTIONS) mode #library "\0" FUNCTIONS(FUNCTION_NAME) "\0"
static constexpr char PLAIN_TABLE[] = SYSTEM_LIBRARIES(LIBRARY_RECORD);
static constexpr NameTable<FrontCodedSize(PLAIN_TABLE)> LIBRARY_TABLE =
    FrontCode<FrontCodedSize(PLAIN_TABLE)>(PLAIN_TABLE);
#define NAME_FITS(name, bytes) static_assert(sizeof(#name) <= NAME_ROOM, #name " fits");
#define LIBRARY_NAMES_FIT(mode, library, FUNCTIONS) FUNCTIONS(NAME_FITS)
SYSTEM_LIBRARIES(LIBRARY_NAMES_FIT)

// The slots, one per function name in the table's order, zero at start: .bss takes no
// file bytes.
#define FUNCTION_SLOT(name, bytes) ".globl __imp__" #name "@" #bytes "\n__imp__" #name "@" #bytes ":\n\t.space 4\n"
#define LIBRARY_SLOTS(mode, library, FUNCTIONS) FUNCTIONS(FUNCTION_SLOT)
// The compiler leaves top-level assembly at the start of its output, in .text, and
// switches sections explicitly for what follows.
asm(".bss\n\t.p2align 2\n\t.globl _g_boundFunctions\n_g_boundFunctions:\n" SYSTEM_LIBRARIES(LIBRARY_SLOTS) "\t.text\n");
extern "C" FARPROC g_boundFunctions[];

#ifdef MARROWBY_TEST_NO_DEFAULT_DLL_DIRECTORIES
// A test build looks up a name that kernel32 never has, to run the fallback under Wine,
// which always has the function. Never shipped.
static const char SET_DEFAULT_DLL_DIRECTORIES[] = "SetDefaultDllDirectories_";
#else
static const char SET_DEFAULT_DLL_DIRECTORIES[] = "SetDefaultDllDirectories";
#endif

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);
typedef BOOL(WINAPI* SetDllDirectoryFn)(LPCWSTR);

// The altered search path makes the library's own imports come from its folder first.
static HMODULE LoadLibraryNamed(const char* name, bool fromSystemFolder) {
    wchar_t path[MAX_PATH];
    UINT n = 0;
    if (fromSystemFolder) {
        n = GetSystemDirectoryW(path, MAX_PATH);
        if (!n || n > MAX_PATH - LIBRARY_NAME_ROOM) return nullptr;
        path[n++] = L'\\';
    }
    for (wchar_t* out = path + n; (*out++ = static_cast<unsigned char>(*name++));) {
    }
    return LoadLibraryExW(path, nullptr, fromSystemFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
}

HMODULE LoadSystemLibrary(const char* name) {
    return LoadLibraryNamed(name, true);
}

// Where kernel32 lacks SetDefaultDllDirectories, SetDllDirectoryW(L"") takes the current
// folder out of the search, though not the program's own: the preloads cover that.
static bool LockDllSearch() {
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(Kernel32Function(SET_DEFAULT_DLL_DIRECTORIES));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
    auto setDirectory = reinterpret_cast<SetDllDirectoryFn>(Kernel32Function("SetDllDirectoryW"));
    if (setDirectory) setDirectory(L"");
    return false;
}

bool BindSystemLibraries() {
    bool locked = LockDllSearch();
    FARPROC* slot = g_boundFunctions;
    const char* record = LIBRARY_TABLE.bytes;
    char name[NAME_ROOM];
    while (char mode = *record++) {
        HMODULE library = nullptr;
        if (mode != *UNLOCKED || !locked) library = LoadLibraryNamed(record, mode != *BY_NAME);
        while (*record++) {
        }
        if (!library && *record) return false;
        for (uint32_t kept = 0; *record;) {
            record = NextName(record, name, &kept);
            if (!(*slot++ = GetProcAddress(library, name))) return false;
        }
        record++;
    }
    return true;
}
