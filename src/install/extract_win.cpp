// Writing the applicable catalog files under the destination folder, straight out of
// the decoded block.
#include <windows.h>
#include <commctrl.h>

#include "install/block_release.h"
#include "install/install_steps.h"
#include "install/link_guard.h"
#include "install/progress.h"
#include "package/catalog.h"
#include "package/package.h"
#include "runtime/memory.h"
#include "runtime/wide.h"
#include "wizard/window_services.h"

enum : DWORD {
    WRITE_CHUNK = 65536,      // bytes per WriteFile call
    PROGRESS_UPDATE_MS = 40,  // the bar is set at most this often, but for its final value
    PAGE = 4096,              // the page size of every Windows that runs the installer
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

// 0 when every byte was written, else the error that ended the writing.
static DWORD WriteFileData(CopyState* context, const uint8_t* data, uint32_t size, HANDLE file) {
    while (size > 0) {
        DWORD n = size < WRITE_CHUNK ? size : DWORD{WRITE_CHUNK};
        DWORD written = 0;
        DWORD error = 0;
        if (!WriteFile(file, data, n, &written, NULL))
            error = GetLastError();
        else if (written != n)
            error = ERROR_WRITE_FAULT;  // a short write loses bytes as surely as a failed one
        AdvanceProgress(context, written);
        if (error) return error;
        data += n;
        size -= n;
    }
    return 0;
}

// Creates the folders of the entry's name that are missing. Most entries go into a
// folder that exists by then: one look at it spares a CreateDirectoryW per level.
static void CreateDirectoriesFor(wchar_t* fullPath, wchar_t* relPart) {
    wchar_t* folderEnd = nullptr;  // the entry's last backslash
    for (wchar_t* p = relPart; *p; ++p)
        if (*p == L'\\') folderEnd = p;
    if (!folderEnd) return;
    *folderEnd = 0;
    bool exists = PathExists(fullPath);
    *folderEnd = L'\\';
    if (exists) return;
    for (wchar_t* p = relPart; *p; ++p) {
        if (*p != L'\\') continue;
        *p = 0;
        CreateDirectoryW(fullPath, NULL);  // an existing directory is the ordinary case
        *p = L'\\';
    }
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

static HANDLE OpenForWriting(const wchar_t* path) {
    return CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
}

// A name that nothing holds yet is no link: made new, without following a link that
// might stand there, it needs no look first. (Looking up a missing name is what costs:
// Wine reads the whole folder for it.)
static HANDLE CreateNewFile(const wchar_t* path) {
    return CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

// Writes one applicable entry whose full path is in pathBuf; 0 or the error code.
static DWORD WriteEntry(const FileEntry* entry, wchar_t* pathBuf, wchar_t* relPart) {
    bool directoryOnly = entry->flags & FE_DIRECTORY_ONLY;
    if (HasLinkBelow(AsUtf16(pathBuf), AsUtf16(relPart), &g_checkedFolder, IsLink, directoryOnly))
        return ERROR_CANT_ACCESS_FILE;
    CreateDirectoriesFor(pathBuf, relPart);
    if (directoryOnly) return 0;
    HANDLE file = CreateNewFile(pathBuf);
    if (file == INVALID_HANDLE_VALUE) {
        // The name is taken (or cannot be made): judged, then opened as it always was.
        if (IsLink(AsUtf16(pathBuf))) return ERROR_CANT_ACCESS_FILE;
        file = OpenForWriting(pathBuf);
    }
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (!(entry->flags & FE_REPLACE_IN_USE) || error != ERROR_SHARING_VIOLATION) return error;
        error = ReplaceLockedFile(pathBuf);
        if (error) return error;
        file = OpenForWriting(pathBuf);
        if (file == INVALID_HANDLE_VALUE) return GetLastError();
    }
    DWORD error = 0;
    if (entry->size > 0) error = WriteFileData(&g_state.copy, g_state.block + entry->dataOffset, entry->size, file);
    if (!error) SetFileTime(file, NULL, NULL, reinterpret_cast<const FILETIME*>(&entry->lastWriteTime));
    CloseHandle(file);
    return error;
}

// Gives the block's whole pages from *releasedTo up to offset upTo back to the system:
// their contents are of no further interest, and the pages stay usable.
static void ReleaseBlockBelow(uint32_t upTo, uintptr_t* releasedTo) {
    uintptr_t end = reinterpret_cast<uintptr_t>(g_state.block + upTo) & ~uintptr_t{PAGE - 1};
    if (end <= *releasedTo) return;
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
