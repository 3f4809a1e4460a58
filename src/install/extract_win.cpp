// Writing the applicable catalog files under the destination folder, straight out of
// the decoded block.
#include <windows.h>
#include <commctrl.h>

#include "host/host.h"
#include "install/block_release.h"
#include "install/install_steps.h"
#include "install/link_guard.h"
#include "install/progress.h"
#include "package/catalog.h"
#include "package/package.h"
#include "runtime/memory.h"
#include "runtime/wide.h"
#include "ui/window_services.h"

enum : DWORD {
    // Bytes per WriteFile call: a large file goes down in a few calls, as fast as the
    // disk takes it, while the bar still moves and the window answers between pieces.
    WRITE_PIECE = 8 << 20,
    PROGRESS_UPDATE_MS = 100,  // the bar is set (and repainted) at most this often, but for its final value
    PAGE = 4096,               // the page size of every Windows that runs the installer
    RELEASE_RUN = 16 << 20,    // bytes of the block given back at once
};

static bool PathExists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Each position set repaints the bar, so it is set only when it moved, and on a clock.
static void ShowProgress(CopyState* context, bool final) {
    DWORD now = GetTickCount();
    if (!final && now - context->lastUpdate < PROGRESS_UPDATE_MS) return;
    context->lastUpdate = now;
    uint32_t position = ExtractionPosition(context->bytesWritten, g_state.totalSize);
    if (position == context->shownPosition) return;
    context->shownPosition = position;
    SendMessageW(static_cast<HWND>(context->progressWindow), PBM_SETPOS, position, 0);
}

static void AdvanceProgress(CopyState* context, uint32_t bytes) {
    context->bytesWritten += bytes;
    ShowProgress(context, false);
    KeepResponsive();
}

// 0 when every byte was written, else the error of the call that failed. A short write
// is followed by one for the rest: on a disk that fills up, that one fails with the
// reason (ERROR_DISK_FULL).
static DWORD WriteFileData(CopyState* context, const uint8_t* data, uint32_t size, HANDLE file) {
    while (size > 0) {
        DWORD n = size < WRITE_PIECE ? size : DWORD{WRITE_PIECE};
        DWORD written = 0;
        if (!WriteFile(file, data, n, &written, NULL)) return GetLastError();
        if (!written) return ERROR_WRITE_FAULT;  // no progress and no reason: it would never end
        AdvanceProgress(context, written);
        data += written;
        size -= written;
    }
    return 0;
}

// Moves a file in use aside and schedules its deletion at the next restart. Returns 0,
// or the error: the temporary name does not fit, or the move failed (then nothing is
// scheduled: the delete would hit whatever holds the temporary name at restart).
static DWORD ReplaceLockedFile(const wchar_t* path) {
    wchar_t temporary[PATH_ROOM];
    uint32_t length = 0;
    if (!AppendWide(temporary, PATH_ROOM, &length, path) || !AppendWide(temporary, PATH_ROOM, &length, L".tmpa"))
        return ERROR_FILENAME_EXCED_RANGE;
    wchar_t* letter = temporary + length - 1;
    while (PathExists(temporary) && !DeleteFileW(temporary) && *letter != L'z') ++*letter;
    if (!MoveFileW(path, temporary)) return GetLastError();
    MoveFileExW(temporary, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    return 0;
}

// A junction or symbolic link; other reparse points (cloud files, deduplicated files)
// hold their data in place and are written as usual.
static bool IsLink(const char16_t* path) {
    auto* name = AsWide(path);
    DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    // The search reports the reparse tag. One it cannot read, or a tag of 0, which
    // names no kind (Wine reports it for Unix links), is not trusted.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(name, &data);
    if (find == INVALID_HANDLE_VALUE) return true;
    FindClose(find);
    return !data.dwReserved0 || IsReparseTagNameSurrogate(data.dwReserved0);
}

static CheckedFolder g_checkedFolder;

// The walk's question about each folder of an entry, put so that a new folder costs one
// call: made now, it is new and no link; one that stands there already is judged.
// (Looking up a missing name is what costs under Wine, so asking first would pay twice.)
// The folders above were judged before, so nothing is made through a link.
static bool MakeOrJudge(const char16_t* path, bool folder) {
    if (folder && CreateDirectoryW(AsWide(path), NULL)) return false;
    return IsLink(path);
}

// The links checks look at names, and a folder can be swapped for a link between a
// check and a write. So each file's handle is asked where it lies: below the
// destination's final path, which is taken once from a handle of the destination
// itself. Vista and later; before, the checks of the names stand alone.
typedef DWORD(WINAPI* FinalPathFn)(HANDLE, LPWSTR, DWORD, DWORD);
typedef BOOL(WINAPI* SetFileInformationFn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
enum : DWORD { FINAL_PATH_ROOM = 4 * PATH_ROOM };  // final paths may be longer than their names
static struct {
    FinalPathFn finalPath;  // null: no final paths on this system
    SetFileInformationFn setInformation;
    wchar_t root[FINAL_PATH_ROOM];  // the destination's
} g_final;

static bool FinalPath(HANDLE handle, wchar_t* out) {
    DWORD n = g_final.finalPath(handle, out, FINAL_PATH_ROOM, 0);  // normalised, with its drive letter
    return n && n < FINAL_PATH_ROOM;
}

// Opens the destination folder itself, never what a link there points to, and keeps its
// final path. folder has its trailing backslash. 0, or the error that refuses it.
static DWORD OpenDestination(wchar_t* folder, wchar_t* end) {
    g_final.finalPath = reinterpret_cast<FinalPathFn>(Kernel32Function("GetFinalPathNameByHandleW"));
    g_final.setInformation = reinterpret_cast<SetFileInformationFn>(Kernel32Function("SetFileInformationByHandle"));
    if (!g_final.finalPath) return 0;
    HANDLE handle = CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = 0;
    // Asked after the open: a link that stood there before is seen now, and a folder
    // swapped later leaves the handle on the real one. A drive's root is no link.
    end[-1] = 0;
    if (end - folder > 3 && IsLink(AsUtf16(folder))) error = ERROR_CANT_ACCESS_FILE;
    end[-1] = L'\\';
    if (!error && !FinalPath(handle, g_final.root)) error = ERROR_CANT_ACCESS_FILE;
    CloseHandle(handle);
    if (error) g_final.finalPath = nullptr;
    return error;
}

static bool LiesInDestination(HANDLE file) {
    if (!g_final.finalPath) return true;
    wchar_t path[FINAL_PATH_ROOM];
    return FinalPath(file, path) && LiesBelow(AsUtf16(path), AsUtf16(g_final.root));
}

// An existing file is opened as it is: its contents go only once the check has passed.
static HANDLE OpenExisting(const wchar_t* path) {
    return CreateFileW(path, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
}

// A name that nothing holds yet is no link: made new, without following a link that
// might stand there, it needs no look first. (Looking up a missing name is what costs:
// Wine reads the whole folder for it.) With the right to delete it, should it lie
// where it must not.
static HANDLE CreateNewFile(const wchar_t* path) {
    return CreateFileW(path, GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

// Writes one applicable entry whose full path is in pathBuf; 0 or the error code.
static DWORD WriteEntry(const FileEntry* entry, wchar_t* pathBuf, wchar_t* relPart) {
    bool directoryOnly = entry->flags & FE_DIRECTORY_ONLY;
    // The folders below the destination are made as they are walked; those the last
    // entry's walk saw stand already.
    if (HasLinkBelow(AsUtf16(pathBuf), AsUtf16(relPart), &g_checkedFolder, MakeOrJudge, directoryOnly))
        return ERROR_CANT_ACCESS_FILE;
    if (directoryOnly) return 0;
    bool created = true;
    HANDLE file = CreateNewFile(pathBuf);
    if (file == INVALID_HANDLE_VALUE) {
        // The name is taken (or cannot be made): judged, then opened.
        if (IsLink(AsUtf16(pathBuf))) return ERROR_CANT_ACCESS_FILE;
        created = false;
        file = OpenExisting(pathBuf);
    }
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (!(entry->flags & FE_REPLACE_IN_USE) || error != ERROR_SHARING_VIOLATION) return error;
        error = ReplaceLockedFile(pathBuf);
        if (error) return error;
        created = true;
        file = CreateNewFile(pathBuf);
        if (file == INVALID_HANDLE_VALUE) return GetLastError();
    }
    DWORD error = 0;
    if (!LiesInDestination(file)) {
        // Made by this run where it must not be: taken away again, through the handle,
        // so that nothing else is deleted in its place.
        FILE_DISPOSITION_INFO disposition = {TRUE};
        if (created && g_final.setInformation)
            g_final.setInformation(file, FileDispositionInfo, &disposition, sizeof disposition);
        error = ERROR_CANT_ACCESS_FILE;
    } else if (!created && !SetEndOfFile(file)) {  // at offset 0: the old contents go
        error = GetLastError();
    } else if (entry->size > 0) {
        error = WriteFileData(&g_state.copy, g_state.block + entry->dataOffset, entry->size, file);
    }
    if (!error) SetFileTime(file, NULL, NULL, reinterpret_cast<const FILETIME*>(&entry->lastWriteTime));
    CloseHandle(file);
    return error;
}

// Gives the block's whole pages from *releasedTo up to offset upTo back to the system,
// once they make up a run of RELEASE_RUN: their contents are of no further interest, and
// the pages stay usable. One call per file cost more than the writes of small files.
static void ReleaseBlockBelow(uint32_t upTo, uintptr_t* releasedTo) {
    uintptr_t end = reinterpret_cast<uintptr_t>(g_state.block + upTo) & ~uintptr_t{PAGE - 1};
    if (end <= *releasedTo || end - *releasedTo < RELEASE_RUN) return;
    VirtualAlloc(reinterpret_cast<void*>(*releasedTo), end - *releasedTo, MEM_RESET, PAGE_READWRITE);
    *releasedTo = end;
}

// need: the release plan, or null to keep the block whole; releasedTo: the first byte
// of the block that may be given back.
static bool ExtractEntries(wchar_t* pathBuf, wchar_t* relPart, const uint32_t* need, uintptr_t releasedTo) {
    int room = PATH_ROOM - static_cast<int>(relPart - pathBuf);
    uint32_t count = PackageHeader()->fileCount;
    g_checkedFolder.length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const FileEntry* entry = PackageEntry(i);
        if (!IsEntryApplicable(entry)) continue;
        KeepResponsive();
        DWORD error;
        if (DecodeEntryName(entry, AsUtf16(relPart), room)) {
            AppendLog(L"Copy %s\r\n", pathBuf);
            error = WriteEntry(entry, pathBuf, relPart);
        } else {
            // The full path does not fit: report it cut, as far as it went.
            pathBuf[PATH_ROOM - 1] = 0;
            error = ERROR_FILENAME_EXCED_RANGE;
        }
        if (error) {
            ShowProgress(&g_state.copy, true);
            AppendLog(LOG_WRITE_FAILED, pathBuf, error);
            return false;
        }
        if (need) ReleaseBlockBelow(need[i + 1], &releasedTo);
    }
    ShowProgress(&g_state.copy, true);
    return true;
}

bool ExtractFiles(wchar_t* pathBuf, wchar_t* relPart) {
    *relPart = 0;
    if (DWORD error = OpenDestination(pathBuf, relPart)) {
        AppendLog(LOG_WRITE_FAILED, pathBuf, error);
        return false;
    }
    // Without room for the plan, the block simply stays whole.
    auto* need = static_cast<uint32_t*>(HeapAllocZero((PackageHeader()->fileCount + 1) * sizeof(uint32_t)));
    uintptr_t releasedTo = 0;
    if (need)
        releasedTo =
            (reinterpret_cast<uintptr_t>(g_state.block + PlanBlockRelease(need)) + PAGE - 1) & ~uintptr_t{PAGE - 1};
    bool written = ExtractEntries(pathBuf, relPart, need, releasedTo);
    HeapFreeBlock(need);
    return written;
}
