// The builtin remover, uninstall.exe: the product's second program, installed in its
// folder. It reads the data file beside itself (every name the package can install, the
// key and view, the texts), checks that it stands where the uninstall key says the
// product lies, and removes exactly what the package can have written: each listed file
// that exists, the two shortcuts, the key, then the folders left empty. Added files stay.
#include <windows.h>
#include <commctrl.h>
#include <sddl.h>
#include <shlobj.h>

#include "host/host.h"
#include "host/libraries.h"
#include "host/link_guard.h"
#include "host/link_judge.h"
#include "host/registry.h"
#include "package/catalog.h"
#include "package/name_list.h"
#include "package/package.h"
#include "package/remover_data.h"
#include "package/strings.h"
#include "runtime/exit_codes.h"
#include "runtime/memory.h"
#include "runtime/state.h"
#include "runtime/wide.h"
#include "ui/ids.h"
#include "ui/running_copies.h"
#include "ui/window_services.h"
#include "uninstall/remover_rules.h"

typedef BOOL(WINAPI* SetFileInformationFn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
typedef LONG(WINAPI* DeleteKeyExFn)(HKEY, LPCSTR, REGSAM, DWORD);
typedef LONG(WINAPI* DeleteKeyFn)(HKEY, LPCSTR);
typedef BOOL(WINAPI* GetFileInformationFn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
typedef LONG(WINAPI* QueryProcessFn)(HANDLE, ULONG, PVOID, ULONG, PULONG);
typedef HANDLE(WINAPI* OpenProcessFn)(DWORD, BOOL, DWORD);
typedef BOOL(WINAPI* ProcessTimesFn)(HANDLE, FILETIME*, FILETIME*, FILETIME*, FILETIME*);

// The leading part of ntdll's PROCESS_BASIC_INFORMATION, up to the parent's id.
struct ProcessBasics {
    LONG exitStatus;
    PVOID peb;
    ULONG_PTR affinity;
    LONG priority;
    ULONG_PTR id;
    ULONG_PTR parentId;
};

static const wchar_t DATA_NAME[] = L"uninstall.dat";
// The stale run's log, beside the program, for the installer to show in its own.
static const wchar_t STALE_LOG_NAME[] = L"uninstall.log";

static struct {
    bool silent;
    bool started;  // the removal has begun: Cancel no longer ends the window at once
    HWND dialog;   // null before the window opens and under /S
    uint32_t code;
    HKEY key;
    char keyPath[UNINSTALL_KEY_ROOM];
    SetFileInformationFn setInformation;
    wchar_t folder[PATH_ROOM];  // the installation folder with its backslash: the remover's own
    uint32_t folderLength;
    HANDLE hold;                     // the folder, held while its files are removed
    wchar_t final[FINAL_PATH_ROOM];  // the key's folder, then the target of the link judged last
    wchar_t self[PATH_ROOM];
    wchar_t firstKept[PATH_ROOM];  // the first file of the package that stayed
    uint32_t kept;                 // files found in the folder after the removal
    // The name lists whose moved-aside names are a dead run's leftovers, and the time
    // before which such a name must have last changed; ~0 takes every one.
    const char16_t* lists[28];
    uint32_t listCount;
    uint64_t leftBefore;
    const char16_t* sweptText;  // the line of a leftover's removal, or null for the plain one
    GetFileInformationFn getInformation;
} g_remover;

static const wchar_t* Ui(uint32_t slot) {
    return AsWide(GetUiString(slot));
}

// A text of the remover: in the window once it is open, else in a message box; nothing
// under /S.
static void Tell(UINT type, RemoverSlot slot, const wchar_t* arg, const wchar_t* more) {
    if (g_remover.silent) return;
    char16_t text[PROMPT_ROOM];
    uint32_t n = FormatSlotText(text, PROMPT_ROOM, GetUiString(slot), AsUtf16(arg));
    if (more) AppendText(text, PROMPT_ROOM, &n, AsUtf16(more));
    if (g_remover.dialog)
        SetDlgItemTextW(g_remover.dialog, IDC_SUBTITLE, AsWide(text));
    else
        ShowPrompt(nullptr, type, L"%s", text);
}

static LRESULT ToBar(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(GetDlgItem(g_remover.dialog, IDC_PROGRESS), message, wParam, lParam);
}

static void Step() {
    ToBar(PBM_STEPIT, 0, 0);
    KeepResponsive();
}

enum DataResult {
    DATA_NONE,     // no file, or one without the data's magic: some other program's
    DATA_DAMAGED,  // the data's magic, but its header, size, sum or a name breaks a rule
    DATA_OK,       // parsed into g_state as the installer parses its block
};

// A data file of the remover in the folder, read whole and parsed as the installer parses
// its block: the entry-name rules above all.
static DataResult LoadRemoverData(const wchar_t* name) {
    uint32_t length = g_remover.folderLength;
    wchar_t path[PATH_ROOM];
    CopyText(AsUtf16(path), PATH_ROOM, AsUtf16(g_remover.folder));
    if (!AppendText(AsUtf16(path), PATH_ROOM, &length, AsUtf16(name))) return DATA_NONE;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return DATA_NONE;
    DWORD size = GetFileSize(file, nullptr), got = 0;
    auto* data = size <= REMOVER_DATA_LIMIT ? static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, size + 4)) : nullptr;
    bool read = data && ReadFile(file, data, size, &got, nullptr) && got == size;
    CloseHandle(file);
    if (!read || size < 4 || *reinterpret_cast<uint32_t*>(data) != REMOVER_DATA_MAGIC) return DATA_NONE;
    uint32_t blockSize = size - REMOVER_DATA_HEADER_SIZE;
    return AcceptRemoverData(data, size) &&
                   ParseCatalog(data + REMOVER_DATA_HEADER_SIZE, blockSize, blockSize) == CATALOG_OK
               ? DATA_OK
               : DATA_DAMAGED;
}

// The item itself, never what a link there points to.
static HANDLE OpenItem(const wchar_t* path, DWORD access, SECURITY_ATTRIBUTES* attributes = nullptr) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, attributes, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The key's folder as the system resolves it (a link there followed, as the install run
// followed it); on systems without final paths its name, as it is.
static bool ResolveLocation(const wchar_t* folder, wchar_t* out) {
    if (!g_finalRoot.finalPath) return CopyText(AsUtf16(out), FINAL_PATH_ROOM, AsUtf16(folder)) > 0;
    HANDLE handle = CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool resolved = FinalPath(handle, out);
    CloseHandle(handle);
    return resolved;
}

// The remover's folder, resolved as the install run resolves its destination, must be
// the product's as the key records it: data copied elsewhere, or a key of another
// product, would send it into the wrong folder.
static bool CheckInstallLocation(HKEY key) {
    wchar_t location[PATH_ROOM];
    DWORD bytes;
    if (!ReadRegistryText(key, INSTALL_LOCATION_VALUE, location, PATH_ROOM, &bytes)) return false;
    return !ResolveDestination(g_remover.folder, &g_remover.hold) && ResolveLocation(location, g_remover.final) &&
           SameFolder(AsUtf16(g_finalRoot.root), AsUtf16(g_remover.final));
}

// A link on the way to an item is followed only when it leads to a place inside.
static bool LeadsOutside(const char16_t* path, bool) {
    return JudgeLink(AsWide(path), g_remover.final) == LINK_OUTSIDE;
}

static bool DeleteThrough(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return g_remover.setInformation(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// A read-only file is deleted once made writable: the installer wrote it, or moved it
// aside (a dead run's leftover keeps the attributes of the file it was).
static bool DeleteWritable(HANDLE handle) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return DeleteThrough(handle) ||
           (g_remover.setInformation(handle, FileBasicInfo, &basic, sizeof basic) && DeleteThrough(handle));
}

static bool NotThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Deletes one file or empty folder of the installation, through a handle whose final
// path lies below the folder's: a folder swapped for a link after the names were judged
// leaves nothing outside deleted. 0 when it is gone, ERROR_FILE_NOT_FOUND (or
// ERROR_PATH_NOT_FOUND) when it was never there.
static DWORD RemoveItem(wchar_t* path, wchar_t* rel, bool folder) {
    CheckedFolder checked = {};
    if (HasLinkBelow(AsUtf16(path), AsUtf16(rel), &checked, LeadsOutside, false)) return ERROR_CANT_ACCESS_FILE;
    HANDLE handle = OpenItem(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = 0;
    if (!LiesInDestination(handle))
        error = ERROR_CANT_ACCESS_FILE;
    else if (g_remover.setInformation && !(folder ? DeleteThrough(handle) : DeleteWritable(handle)))
        error = GetLastError();
    CloseHandle(handle);
    if (error || g_remover.setInformation) return error;
    return (folder ? RemoveDirectoryW(path) : DeleteFileW(path)) ? 0 : GetLastError();
}

// A file of the package: removed and logged (with removedText, a slot's text, when it
// is not null), or logged with the reason it stayed. False when it stayed.
static bool RemoveFile(wchar_t* path, wchar_t* rel, const char16_t* removedText = nullptr) {
    DWORD error = RemoveItem(path, rel, false);
    if (NotThere(error)) return true;
    if (!error) {
        char16_t line[LOG_PIECE_ROOM - 2];
        if (removedText) FormatSlotText(line, LOG_PIECE_ROOM - 2, removedText, AsUtf16(path));
        AppendLog(removedText ? L"%s\r\n" : L"Remove %s\r\n", removedText ? AsWide(line) : path);
        return true;
    }
    AppendLog(L"Failed to remove: %s, code: %d\r\n", path, error);
    return false;
}

// Each listed file that exists; false when one of them stayed.
static bool RemoveFiles(wchar_t* path, wchar_t* rel) {
    bool removedAll = true;
    for (uint32_t i = 0; i < PackageHeader()->fileCount; ++i) {
        const FileEntry* entry = PackageEntry(i);
        if (entry->flags & (FE_UNINSTALLER | FE_DIRECTORY_ONLY)) continue;  // the program itself goes last
        if (!DecodeEntryName(entry, AsUtf16(rel), PATH_ROOM - g_remover.folderLength)) continue;
        // The data goes once everything else went: while a file stays, it is kept, so that
        // the user can try again.
        if (SameFolder(AsUtf16(rel), AsUtf16(DATA_NAME))) continue;
        Step();
        if (RemoveFile(path, rel)) continue;
        if (removedAll) CopyText(AsUtf16(g_remover.firstKept), PATH_ROOM, AsUtf16(path));
        removedAll = false;
    }
    return removedAll;
}

// The folders of rel, deepest first (a folder entry's own included), each when nothing
// is left in it; the walk ends at a folder that keep lists (a name list, or null), and
// never takes the installation folder.
static void RemoveFoldersOf(wchar_t* path, wchar_t* rel, const char16_t* keep) {
    while (CutToParent(AsUtf16(rel)) && !ListsName(keep, AsUtf16(rel))) RemoveItem(path, rel, true);
}

// The folders of every name, deepest first along each name: once every file is gone,
// the last name below a folder takes it away when nothing else is left in it.
static void RemoveEmptyFolders(wchar_t* path, wchar_t* rel) {
    for (uint32_t i = 0; i < PackageHeader()->fileCount; ++i)
        if (DecodeEntryName(PackageEntry(i), AsUtf16(rel), PATH_ROOM - g_remover.folderLength))
            RemoveFoldersOf(path, rel, nullptr);
}

// The two shortcuts the installer recorded in the key, when they are the product's.
static void RemoveShortcuts(HKEY key) {
    static const wchar_t* const NAMES[] = {L"DesktopShortcut", L"StartMenuShortcut"};
    for (const wchar_t* name : NAMES) {
        wchar_t link[PATH_ROOM];
        DWORD bytes;
        if (ReadRegistryText(key, name, link, PATH_ROOM, &bytes) &&
            IsProductShortcut(AsUtf16(link), GetSetting(SETTING_PRODUCT_NAME)) && DeleteFileW(link))
            AppendLog(L"Remove shortcut %s\r\n", link);
    }
}

static void* Advapi32Function(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32"), name));
}

// In the package's view; the function that names one is missing on 32-bit XP, which has
// one view only.
static void DeleteUninstallKey(const char* keyPath) {
    if (auto deleteKeyEx = reinterpret_cast<DeleteKeyExFn>(Advapi32Function("RegDeleteKeyExA")))
        deleteKeyEx(HKEY_LOCAL_MACHINE, keyPath, g_state.host.registryView, 0);
    else if (auto deleteKey = reinterpret_cast<DeleteKeyFn>(Advapi32Function("RegDeleteKeyA")))
        deleteKey(HKEY_LOCAL_MACHINE, keyPath);
}

// Whether the file at path (below the folder) is one that an install run that died left:
// a listed file's name moved aside, with its suffix, last changed (a rename changes that
// time) before leftBefore. An update's own moved-aside files are newer: its install run
// deletes them next.
static bool IsLeftover(const wchar_t* path) {
    bool aside = false;
    for (uint32_t k = 0; k < g_remover.listCount; ++k)
        for (const char16_t* name = g_remover.lists[k]; *name; name = NextName(name))
            aside = aside || IsAsideOf(AsUtf16(path + g_remover.folderLength), name);
    if (!aside || g_remover.leftBefore == ~0ull) return aside;
    FILE_BASIC_INFO basic;
    HANDLE handle = OpenItem(path, FILE_READ_ATTRIBUTES);
    bool older = handle != INVALID_HANDLE_VALUE && g_remover.getInformation &&
                 g_remover.getInformation(handle, FileBasicInfo, &basic, sizeof basic) &&
                 static_cast<uint64_t>(basic.ChangeTime.QuadPart) < g_remover.leftBefore;
    CloseHandle(handle);
    return older;
}

// Walks the files below path (a folder with its backslash, in a buffer of PATH_ROOM);
// links are never entered. sweep: what a dead install run left is removed (its names
// alone); else each file but the remover's own is counted as kept.
static void WalkFiles(wchar_t* path, uint32_t length, bool sweep) {
    uint32_t star = length;
    if (!AppendText(AsUtf16(path), PATH_ROOM, &star, u"*")) return;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]))) continue;
        uint32_t n = length;
        path[n] = 0;
        bool fits = AppendText(AsUtf16(path), PATH_ROOM, &n, AsUtf16(name));
        bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (folder && fits && AppendText(AsUtf16(path), PATH_ROOM, &n, u"\\"))
            WalkFiles(path, n, sweep);
        else if (sweep) {
            if (fits && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsLeftover(path))
                RemoveFile(path, path + g_remover.folderLength, g_remover.sweptText);
        } else if (!fits || !SameFolder(AsUtf16(path), AsUtf16(g_remover.self)))
            ++g_remover.kept;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    path[length] = 0;
}

typedef BOOL(WINAPI* SecurityFromTextFn)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
typedef BOOLEAN(WINAPI* RandomFn)(PVOID, ULONG);

// Only SYSTEM and Administrators may do anything in the copy's folder, its file inherits
// that, and nothing of the parent's list applies: no unelevated program can swap the copy
// for one of its own before it runs elevated.
static const wchar_t COPY_FOLDER_ACCESS[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// A new folder with a random name in the Windows folder's Temp, made with that list, into
// folder (PATH_ROOM units, no trailing backslash); false when it cannot be made.
static bool MakeCopyFolder(wchar_t* folder) {
    auto random = reinterpret_cast<RandomFn>(Advapi32Function("SystemFunction036"));
    auto fromText =
        reinterpret_cast<SecurityFromTextFn>(Advapi32Function("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    uint32_t length = GetWindowsDirectoryW(folder, PATH_ROOM), value;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
    if (!random || !fromText || !length || length > PATH_ROOM - 40 || !random(&value, sizeof value) ||
        !fromText(COPY_FOLDER_ACCESS, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr))
        return false;
    AppendText(AsUtf16(folder), PATH_ROOM, &length, u"\\Temp\\MarrowbyRemover-");
    FormatCount(AsUtf16(folder + length), value);
    // A name that stands already is never taken: its list is not ours.
    bool made = CreateDirectoryW(folder, &attributes);
    LocalFree(attributes.lpSecurityDescriptor);
    return made;
}

// The running image cannot delete itself, nor the folder it lies in. A copy of the
// program, in a new folder only SYSTEM and Administrators may write, is handed this
// process, the program's file and the emptied folder as inherited handles: once this
// process has ended, it deletes them through those handles (never through a name that
// might lead elsewhere by then). True when the copy runs.
static bool HandOverSelfRemoval() {
    wchar_t copy[PATH_ROOM], command[PATH_ROOM + 40];
    if (!g_remover.setInformation || !MakeCopyFolder(copy)) return false;
    uint32_t folderEnd = TextLength(AsUtf16(copy)), length = folderEnd;
    bool copied =
        AppendText(AsUtf16(copy), PATH_ROOM, &length, u"\\uninstall.exe") && CopyFileW(g_remover.self, copy, TRUE);
    // Filled in here: an initialised one would be the only thing of the program with
    // bytes in .data, and give the whole section file bytes.
    SECURITY_ATTRIBUTES inherit;
    inherit.nLength = sizeof inherit;
    inherit.lpSecurityDescriptor = nullptr;
    inherit.bInheritHandle = TRUE;
    HANDLE handles[3] = {nullptr, OpenItem(g_remover.self, DELETE, &inherit), nullptr};
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &handles[0], SYNCHRONIZE, TRUE, 0);
    g_remover.folder[g_remover.folderLength - 1] = 0;
    handles[2] = OpenItem(g_remover.folder, DELETE, &inherit);
    g_remover.folder[g_remover.folderLength - 1] = L'\\';
    bool started = false;
    if (copied &&
        FormatFinishCommand(AsUtf16(command), PATH_ROOM + 40, AsUtf16(copy), reinterpret_cast<uintptr_t*>(handles))) {
        copy[folderEnd] = 0;  // the copy's own folder as its current one: nothing holds the product's
        STARTUPINFOW startup = {sizeof startup};
        PROCESS_INFORMATION process;
        started = CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, copy, &startup, &process);
        if (started) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        copy[folderEnd] = L'\\';
    }
    for (HANDLE handle : handles) CloseHandle(handle);
    if (!started) {
        DeleteFileW(copy);
        copy[folderEnd] = 0;
        RemoveDirectoryW(copy);
    }
    return started;
}

// Where no copy can do it (before Vista, or no copy could be made): the program and
// its folder, when that is empty then, go at the next restart, a step Windows keeps for
// administrators. The copy leaves itself to it too.
static void RemoveSelfLater() {
    MoveFileExW(g_remover.self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    g_remover.folder[g_remover.folderLength - 1] = 0;
    MoveFileExW(g_remover.folder, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    g_remover.folder[g_remover.folderLength - 1] = L'\\';
}

// The copy's run: it waits for the remover that started it to end, then deletes that
// program's file and its folder when empty, and leaves itself and its own folder to the
// next restart (a running image cannot go sooner).
static uint32_t FinishRemoval(const uintptr_t* handles) {
    auto process = reinterpret_cast<HANDLE>(handles[0]);
    auto file = reinterpret_cast<HANDLE>(handles[1]);
    auto folder = reinterpret_cast<HANDLE>(handles[2]);
    WaitForSingleObject(process, INFINITE);
    // The system may hold the ended program's image a moment longer.
    for (int attempt = 0; attempt < 50 && !DeleteThrough(file); ++attempt) Sleep(100);
    CloseHandle(file);
    DeleteThrough(folder);  // refused while something is left in it
    CloseHandle(folder);
    RemoveSelfLater();
    return EXIT_DONE;
}

// One remover per product at a time: a second start ends at once.
static bool TakeProductLock(const char* keyPath) {
    wchar_t name[UNINSTALL_KEY_ROOM + 24];
    uint32_t n = 0;
    AppendText(AsUtf16(name), UNINSTALL_KEY_ROOM + 24, &n, u"Global\\MarrowbyRemover ");
    for (const char* p = keyPath + UNINSTALL_KEY_ROOT_LENGTH; *p; ++p) name[n++] = static_cast<unsigned char>(*p);
    name[n] = 0;
    CreateMutexW(nullptr, TRUE, name);
    return GetLastError() != ERROR_ALREADY_EXISTS;
}

// The product's own clean-up, [uninstall] main_args (carried in the data's uninstall
// arguments): the main program with those arguments, waited for with the window
// answering, its line and its exit code logged, as the installer runs the configuration
// command. Its failure changes nothing of the removal.
static void RunProductCleanUp() {
    const char16_t* args = GetSetting(SETTING_UNINSTALL_ARGS);
    if (!args) return;
    wchar_t program[PATH_ROOM], command[COMMAND_ROOM];
    uint32_t n = g_remover.folderLength;
    CopyText(AsUtf16(program), PATH_ROOM, AsUtf16(g_remover.folder));
    if (!AppendText(AsUtf16(program), PATH_ROOM, &n, GetSetting(SETTING_MAIN_EXE)) ||
        !BuildCommandText(AsUtf16(command), COMMAND_ROOM, AsUtf16(program), args))
        return;
    AppendLog(L"Run %s\r\n", command);
    FlushLog();  // it may run for long: its line shows while it runs
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        AppendLog(L"Not started, code: %d\r\n", GetLastError());
        return;
    }
    CloseHandle(process.hThread);
    WaitWithMessagePump(process.hProcess);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    AppendLog(L"Exit code: %d\r\n", code);
}

static uint32_t Remove() {
    wchar_t path[PATH_ROOM];
    CopyText(AsUtf16(path), PATH_ROOM, AsUtf16(g_remover.folder));
    wchar_t* rel = path + g_remover.folderLength;
    void* token;
    bool redirected = DisableFsRedirection(&token);
    bool removedAll = RemoveFiles(path, rel);
    RemoveShortcuts(g_remover.key);
    RegCloseKey(g_remover.key);
    // A file of the package that stayed keeps the key, the data and the program: the
    // product is still listed, and the user can try again.
    if (removedAll) {
        DeleteUninstallKey(g_remover.keyPath);
        CopyText(AsUtf16(rel), PATH_ROOM - g_remover.folderLength, AsUtf16(DATA_NAME));
        RemoveItem(path, rel, false);
    }
    *rel = 0;
    g_remover.lists[0] = ListEntryNames();
    g_remover.listCount = g_remover.lists[0] ? 1 : 0;
    g_remover.leftBefore = ~0ull;
    WalkFiles(path, g_remover.folderLength, true);
    CloseHandle(g_remover.hold);  // the folder may go once empty
    RemoveEmptyFolders(path, rel);
    *rel = 0;
    WalkFiles(path, g_remover.folderLength, false);
    if (removedAll && !HandOverSelfRemoval()) RemoveSelfLater();
    if (redirected) RevertFsRedirection(token);
    ToBar(PBM_SETPOS, PackageHeader()->fileCount + 1, 0);
    AppendLog(L"End");
    FlushLog();
    if (!removedAll) {
        Tell(MB_OK | MB_ICONERROR, R_FAILED, g_remover.firstKept, nullptr);
        return EXIT_FAILED;
    }
    wchar_t title[PRODUCT_TITLE_ROOM];
    FormatProductTitle(AsUtf16(title));
    char16_t stayed[PROMPT_ROOM];
    stayed[0] = 0;
    if (g_remover.kept) {
        uint32_t n = CopyText(stayed, PROMPT_ROOM, u"\r\n\r\n");
        n += FormatSlotText(stayed + n, PROMPT_ROOM - 16, GetUiString(R_STAYED), AsUtf16(g_remover.folder));
        AppendText(stayed, PROMPT_ROOM, &n, u" (");
        n += FormatCount(stayed + n, g_remover.kept);
        AppendText(stayed, PROMPT_ROOM, &n, u")");
    }
    Tell(MB_OK | MB_ICONINFORMATION, R_REMOVED, title, AsWide(stayed));
    return EXIT_DONE;
}

// Everything after the confirmation: the running copies asked to close (the same prompt
// as the install run's), the product's clean-up, then the removal.
static uint32_t RunRemoval() {
    if (!CloseRunningCopies(g_remover.dialog, !g_remover.silent)) {
        RegCloseKey(g_remover.key);
        return g_remover.silent ? EXIT_FAILED : EXIT_USER_CANCEL;
    }
    RunProductCleanUp();
    return Remove();
}

// The window: the question with Remove and Cancel; Remove runs the removal inside its
// click, with the bar and a log line per removed item; then the outcome and Close.
static INT_PTR CALLBACK RemoverDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    HWND ok = GetDlgItem(dialog, IDOK), cancel = GetDlgItem(dialog, IDCANCEL);
    if (message == WM_INITDIALOG) {
        g_remover.dialog = dialog;
        g_state.textView = GetDlgItem(dialog, IDC_TEXT_VIEW);
        // An edit control takes some 30,000 characters unless told more: a long listing's
        // later lines, the files that stayed among them, would be cut from the log.
        SendMessageW(static_cast<HWND>(g_state.textView), EM_SETLIMITTEXT, 0, 0);
        wchar_t title[PRODUCT_TITLE_ROOM];
        FormatProductTitle(AsUtf16(title));
        SetWindowTextW(dialog, title);
        Tell(0, R_CONFIRM, title, nullptr);
        SetWindowTextW(ok, Ui(R_REMOVE));
        SetWindowTextW(cancel, Ui(R_CANCEL));
        // One step per listed file, and room for the folders at the end.
        ToBar(PBM_SETRANGE32, 0, PackageHeader()->fileCount + 1);
        ToBar(PBM_SETSTEP, 1, 0);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    if (LOWORD(wParam) == IDOK && !g_remover.started) {
        g_remover.started = true;
        EnableWindow(ok, FALSE);
        EnableWindow(cancel, FALSE);
        g_remover.code = RunRemoval();
        if (g_remover.code == EXIT_USER_CANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        DropQueuedInput();  // input meant for the running removal is no press of Close
        ShowWindow(ok, SW_HIDE);
        SetWindowTextW(cancel, Ui(R_CLOSE));
        EnableWindow(cancel, TRUE);
        SetFocus(cancel);
    } else if (LOWORD(wParam) == IDCANCEL && IsWindowEnabled(cancel)) {
        EndDialog(dialog, 0);
    }
    return TRUE;
}

// The removal of one earlier list's stale names: the files it names and current does
// not, then the folders they leave empty. False when a file stayed.
static bool RemoveStaleNames(char16_t* stale, const char16_t* current, const char16_t* removedText, wchar_t* path,
                             wchar_t* rel) {
    KeepStaleNames(stale, current);
    bool removedAll = true;
    uint32_t room = PATH_ROOM - g_remover.folderLength;
    // Every file first: a folder goes only once nothing is left in it.
    for (int folders = 0; folders < 2; ++folders) {
        for (const char16_t* name = stale; *name; name = NextName(name)) {
            uint32_t length = TextLength(name);
            if (length >= room) continue;  // never cut: a cut name is another file's
            CopyText(AsUtf16(rel), room, name);
            if (folders)
                RemoveFoldersOf(path, rel, current);
            else if (name[length - 1] != u'\\' && !RemoveFile(path, rel, removedText))
                removedAll = false;
        }
    }
    return removedAll;
}

// When the program that started this one began: the update's install run, whose own
// moved-aside files all changed later. 0 when it cannot be told: no leftover is taken.
static uint64_t InstallerStart() {
    auto query = reinterpret_cast<QueryProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "NtQueryInformationProcess")));
    auto open = reinterpret_cast<OpenProcessFn>(Kernel32Function("OpenProcess"));
    auto times = reinterpret_cast<ProcessTimesFn>(Kernel32Function("GetProcessTimes"));
    ProcessBasics basics;
    if (!query || !open || !times || query(GetCurrentProcess(), 0, &basics, sizeof basics, nullptr) < 0) return 0;
    // The installer waits for this run to end, so its id is still its own.
    HANDLE parent = open(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(basics.parentId));
    FILETIME start = {}, unused[3];
    if (parent && !times(parent, &start, &unused[0], &unused[1], &unused[2])) start = {};
    if (parent) CloseHandle(parent);
    return static_cast<uint64_t>(start.dwHighDateTime) << 32 | start.dwLowDateTime;
}

// An update's run, started by the installer once the new files are all written and before
// it deletes what it moved aside: each earlier data file it moved aside (the data's name,
// ".tmp" and a letter) is an installed version's list. What such a list names and this
// version's data does not goes, by the same rules as the removal, then the folders left
// empty. The log goes to a file beside the program, which the installer shows in its own.
// A list of another product removes nothing; a damaged one is logged and removes nothing
// (1620); a file that stays gives 1603.
static uint32_t RemoveStaleFiles() {
    if (LoadRemoverData(DATA_NAME) != DATA_OK) return EXIT_BAD_DATA;
    const char16_t* product = GetSetting(SETTING_PRODUCT_NAME);
    char16_t* current = ListEntryNames();
    // In the installer's language: the same choice over the same languages. The data
    // stays in memory while the earlier lists are parsed over g_state.
    SelectLanguage();
    const char16_t* removedText = GetUiString(R_STALE);
    if (!*removedText) removedText = nullptr;
    wchar_t path[PATH_ROOM];
    CopyText(AsUtf16(path), PATH_ROOM, AsUtf16(g_remover.folder));
    wchar_t* rel = path + g_remover.folderLength;
    CopyText(AsUtf16(rel), PATH_ROOM - g_remover.folderLength, AsUtf16(STALE_LOG_NAME));
    bool resolved = !ResolveDestination(g_remover.folder, &g_remover.hold);
    // Made new, never written through a link or a hard link someone left at its name: an
    // elevated write there would land in the file it leads to. A file there (a hard link
    // too) goes first, as a listed file would; a link stays, and then nothing is removed:
    // a removal must reach the installer's log.
    LinkVerdict standing = JudgeLink(path, g_remover.final);
    if (standing == LINK_INSIDE || standing == LINK_OUTSIDE) return EXIT_FAILED;
    RemoveItem(path, rel, false);
    HANDLE log = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (log == INVALID_HANDLE_VALUE || !current || !resolved) return EXIT_FAILED;
    g_state.runLog = log;
    void* token;
    bool redirected = DisableFsRedirection(&token);
    uint32_t code = EXIT_DONE;
    g_remover.listCount = 1;
    wchar_t aside[PATH_ROOM];
    uint32_t length = 0;
    AppendText(AsUtf16(aside), PATH_ROOM, &length, AsUtf16(DATA_NAME));
    AppendText(AsUtf16(aside), PATH_ROOM, &length, u".tmpa");
    for (; aside[length - 1] <= L'z'; ++aside[length - 1]) {
        DataResult installed = LoadRemoverData(aside);
        CopyText(AsUtf16(rel), PATH_ROOM - g_remover.folderLength, AsUtf16(aside));
        if (installed == DATA_DAMAGED) {
            AppendLog(L"Damaged list of the installed version, nothing stale removed: %s\r\n", path);
            code = EXIT_BAD_DATA;
        }
        // The key's name follows the product's and compares without case.
        if (installed != DATA_OK || !SameEntryName(product, GetSetting(SETTING_PRODUCT_NAME))) continue;
        char16_t* stale = ListEntryNames();
        if (stale && !RemoveStaleNames(stale, current, removedText, path, rel) && code == EXIT_DONE) code = EXIT_FAILED;
        if ((g_remover.lists[g_remover.listCount] = ListEntryNames())) ++g_remover.listCount;
    }
    // Once every list was read: a dead run's moved-aside copy of the data is a leftover too.
    g_remover.lists[0] = current;
    g_remover.leftBefore = InstallerStart();
    g_remover.sweptText = removedText;
    *rel = 0;
    WalkFiles(path, g_remover.folderLength, true);
    if (redirected) RevertFsRedirection(token);
    return code;
}

static uint32_t RunRemover() {
    uintptr_t handles[FINISH_HANDLES];
    RemoverMode mode = ParseRemoverSwitches(AsUtf16(GetCommandLineW()), handles);
    g_remover.silent = mode != REMOVER_INTERACTIVE;
    g_remover.setInformation = reinterpret_cast<SetFileInformationFn>(Kernel32Function("SetFileInformationByHandle"));
    g_remover.getInformation = reinterpret_cast<GetFileInformationFn>(Kernel32Function("GetFileInformationByHandleEx"));
    DWORD length = GetModuleFileNameW(nullptr, g_remover.self, PATH_ROOM);
    wchar_t* slash = AsWide(FindLastChar(AsUtf16(g_remover.self), u'\\'));
    bool located = length && length < PATH_ROOM && slash;
    if (located) {
        g_remover.folderLength = static_cast<uint32_t>(slash - g_remover.self) + 1;
        CopyText(AsUtf16(g_remover.folder), g_remover.folderLength + 1, AsUtf16(g_remover.self));
    }
    if (mode == REMOVER_FINISH) return located && g_remover.setInformation ? FinishRemoval(handles) : EXIT_FAILED;
    ProbeHost();  // the entry masks and the registry view need it
    if (mode == REMOVER_STALE) return located ? RemoveStaleFiles() : EXIT_BAD_DATA;
    bool accepted = mode != REMOVER_BAD_SWITCH && located && LoadRemoverData(DATA_NAME) == DATA_OK;
    if (accepted) {
        SelectLanguage();
        UseReadingOrder();
    }
    uint32_t code = RemoverGate(mode, accepted, accepted && IsUserAnAdmin());
    if (code == EXIT_NO_ADMIN) Tell(MB_OK | MB_ICONERROR, R_NEED_ADMIN, nullptr, nullptr);
    if (code) return code;

    if (!BuildUninstallKeyPath(g_remover.keyPath)) return EXIT_BAD_DATA;
    if (!TakeProductLock(g_remover.keyPath)) return EXIT_ALREADY_RUNNING;
    g_remover.key = OpenMachineKey(g_remover.keyPath);
    if (!g_remover.key) return EXIT_BAD_DATA;
    if (!CheckInstallLocation(g_remover.key)) {
        RegCloseKey(g_remover.key);
        return EXIT_BAD_DATA;
    }
    if (g_remover.silent) return RunRemoval();
    InitCommonControls();
    g_remover.code = EXIT_USER_CANCEL;  // the window closed before Remove was pressed
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_WIZARD), nullptr, RemoverDialogProc, 0);
    return g_remover.code;
}

extern "C" void __stdcall RemoverEntry() {
    if (!BindSystemLibraries()) ExitProcess(EXIT_FAILED);
    ExitProcess(RunRemover());
}
