// Writing the applicable catalog files under the destination folder, straight out of
// the decoded block.
#include <windows.h>
#include <commctrl.h>

#include "host/host.h"
#include "install/block_release.h"
#include "install/install_steps.h"
#include "host/link_guard.h"
#include "host/link_judge.h"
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
    RELEASE_RUN = 16 << 20,    // bytes of the block given back at once
};

// ntdll's create, bound with the other system functions: a name opened relative to a
// folder's handle is looked up in that folder, wherever its name leads by now.
struct CountedName {  // UNICODE_STRING
    USHORT bytes, capacity;
    const wchar_t* text;
};
struct NtAttributes {  // OBJECT_ATTRIBUTES
    ULONG length;
    HANDLE root;
    CountedName* name;
    ULONG attributes, *security, *quality;
};
struct NtStatusBlock {  // IO_STATUS_BLOCK
    LONG status;
    ULONG_PTR information;
};
extern "C" __declspec(dllimport) LONG WINAPI NtCreateFile(HANDLE*, ACCESS_MASK, NtAttributes*, NtStatusBlock*,
                                                          LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
extern "C" __declspec(dllimport) ULONG WINAPI RtlNtStatusToDosError(LONG);
extern "C" __declspec(dllimport) LONG WINAPI NtSetInformationFile(HANDLE, NtStatusBlock*, void*, ULONG, ULONG);
enum : ULONG {
    NAME_IGNORES_CASE = 0x40,  // OBJ_CASE_INSENSITIVE, as Win32 names do
    OPEN_ONLY = 1,             // FILE_OPEN
    CREATE_ONLY = 2,           // FILE_CREATE
    OPEN_OR_CREATE = 3,        // FILE_OPEN_IF
    AS_FOLDER = 0x1,           // FILE_DIRECTORY_FILE
    SYNCHRONOUS = 0x20,        // FILE_SYNCHRONOUS_IO_NONALERT: WriteFile waits
    AS_FILE = 0x40,            // FILE_NON_DIRECTORY_FILE
    NOT_FOLLOWING = 0x200000,  // FILE_OPEN_REPARSE_POINT
    WAS_CREATED = 2,           // FILE_CREATED
    NAME_TAKEN = 0xC0000035,   // STATUS_OBJECT_NAME_COLLISION
    IN_USE = 0xC0000043,       // STATUS_SHARING_VIOLATION
    RENAME_CLASS = 10,         // FileRenameInformation
};

// A rename's new name, relative to a folder's handle: no name above that folder is looked
// up, so a folder swapped for a link cannot carry the rename elsewhere.
struct RenameInformation {  // FILE_RENAME_INFORMATION
    ULONG replace;          // a BOOLEAN, padded
    HANDLE root;
    ULONG bytes;
    wchar_t name[PATH_ROOM + 5];
};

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
    FlushLogWhenDue();  // a large file's line shows while it is written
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

// The links checks look at names, and a folder can be swapped for a link between a
// check and a write. So each file's handle is asked where it lies: below the
// destination's final path, which is taken once from a handle of the destination
// itself. Vista and later; before, the checks of the names stand alone.
typedef BOOL(WINAPI* SetFileInformationFn)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
static struct {
    SetFileInformationFn setInformation;
    // The name a file is moved aside to: the base, a relative name, ".tmp" and a letter.
    wchar_t aside[FINAL_PATH_ROOM + PATH_ROOM + 5];
    RenameInformation rename;         // the aside's name in its folder, or the file's own
    wchar_t target[FINAL_PATH_ROOM];  // of the link judged last
    LinkVerdict verdict;              // of the link judged last
    // The destination and each folder below it on the way to the entry being written,
    // by depth, held open without sharing the right to delete: so no other program can
    // rename or delete them during the run (a rename above them, it cannot stop).
    HANDLE holds[PATH_ROOM / 2 + 1];
    uint32_t folderLength;  // of the destination, backslash included
    DWORD walkError;        // why the walk over an entry's folders refused it
    uint32_t depth;         // of the folder CreateBelow made or opened in
    bool made;              // by CreateBelow
    // The entry's walk met a folder new to the run (or it is the run's first file): only
    // then is the file's final path judged. A file made in a folder judged before lies in
    // that folder's held handle, wherever the names now lead.
    bool walked;
} g_final;
enum : DWORD { ASIDE_ROOM = sizeof g_final.aside / sizeof *g_final.aside };

// The name a file is moved aside to: its final path (which has no MAX_PATH limit, as the
// path alone may fill that) with ".tmp" and letter, in g_final.aside. Returns where the
// letter is.
static wchar_t* AsideName(const wchar_t* pathBuf, const wchar_t* relPart, wchar_t letter) {
    wchar_t* out = g_final.aside;
    uint32_t length = 0;
    // An NT path is no Win32 one: there the path as chosen is the base.
    AppendWide(out, ASIDE_ROOM, &length, g_finalRoot.form ? pathBuf : g_finalRoot.root);
    if (!g_finalRoot.form) AppendWide(out, ASIDE_ROOM, &length, relPart);
    AppendWide(out, ASIDE_ROOM, &length, L".tmpa");
    out[length - 1] = letter;
    return out + length - 1;
}

// What the run changed, so that a failed run can put everything back: the folders and
// files it made, and the files it moved aside to write new ones in their place. A
// record names its path by its entry, whose name the block keeps: 8 bytes each.
enum : uint8_t {
    CHANGE_FOLDER,        // made; the path is cut at length
    CHANGE_FILE,          // made new
    CHANGE_ASIDE,         // an earlier file, moved aside under its name, ".tmp" and letter
    CHANGE_ASIDE_IN_USE,  // the same for a file another program holds open
};
struct Change {
    uint32_t entry;   // NO_ENTRY: a level of the destination itself
    uint16_t length;  // a folder's full path, in units
    uint8_t kind;
    uint8_t letter;
};
enum : uint32_t { NO_ENTRY = 0xFFFFFFFF };
static struct {
    Change* changes;
    uint32_t count;
    uint32_t entry;  // the entry whose folders are being made
} g_journal;

bool BeginChanges() {
    // At most one record per folder level and one per file: the destination's levels,
    // and for each entry its backslashes and its file (or the file moved aside).
    uint32_t records = PATH_ROOM;
    uint32_t count = PackageHeader()->fileCount;
    for (uint32_t i = 0; i < count; ++i) {
        ++records;
        for (const char* c = g_state.namesBase + PackageEntry(i)->nameOffset; *c; ++c) records += *c == '\\';
    }
    g_final.setInformation = reinterpret_cast<SetFileInformationFn>(Kernel32Function("SetFileInformationByHandle"));
    g_journal.count = 0;
    if (!g_journal.changes) g_journal.changes = static_cast<Change*>(HeapAllocZero(records * sizeof(Change)));
    return g_journal.changes;
}

static Change* NoteChange(uint32_t entry, uint8_t kind, uint32_t length) {
    Change* change = &g_journal.changes[g_journal.count++];
    change->entry = entry;
    change->kind = kind;
    change->length = static_cast<uint16_t>(length);
    return change;
}

DWORD MakeDestination(wchar_t* path) {
    // A drive's root, or a share's server and share name, are never made.
    int fixed = path[0] == L'\\' && path[1] == L'\\' ? 4 : 1;
    for (wchar_t* p = path; *p; ++p) {
        if (*p != L'\\' || fixed-- > 0) continue;
        *p = 0;
        DWORD attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!CreateDirectoryW(path, NULL)) return GetLastError();
            NoteChange(NO_ENTRY, CHANGE_FOLDER, static_cast<uint32_t>(p - path));
        }
        *p = L'\\';
    }
    return 0;
}

// The name of the aside of the file called name, in folder: name, ".tmp" and letter, in
// g_final.rename. Returns where the letter is.
static wchar_t* NameAside(HANDLE folder, const wchar_t* name, wchar_t letter) {
    RenameInformation* rename = &g_final.rename;
    // Whatever has the new name is replaced: a file of that name that a dead run left, or on
    // the way back, the run's own new file.
    rename->replace = TRUE;
    rename->root = folder;
    // A name of an entry fits PATH_ROOM.
    uint32_t length = CopyText(AsUtf16(rename->name), PATH_ROOM, AsUtf16(name));
    CopyText(AsUtf16(rename->name + length), 6, u".tmpa");
    rename->bytes = (length + 5) * 2;
    rename->name[length + 4] = letter;
    return &rename->name[length + 4];
}

static LONG Rename(HANDLE file) {
    NtStatusBlock status;
    return NtSetInformationFile(file, &status, &g_final.rename, sizeof g_final.rename, RENAME_CLASS);
}

// Puts the path of a change into pathBuf.
static void ChangedPath(const Change* change, wchar_t* pathBuf, wchar_t* relPart) {
    if (change->entry != NO_ENTRY)
        DecodeEntryName(PackageEntry(change->entry), AsUtf16(relPart), PATH_ROOM - static_cast<int>(relPart - pathBuf));
    if (change->kind == CHANGE_FOLDER) pathBuf[change->length] = 0;
}

static CheckedFolder g_checkedFolder;

// How OpenIn opens: the access, the sharing, the disposition and the options. A folder
// is opened or made, shared but for deleting, as a hold; a file is only made, shared with
// nobody, with the right to delete it again should it lie where it must not. A file is
// moved aside (or back) through an open of the file itself, never of a link's target:
// shared with nobody, so that a file in use is told apart, or shared with everybody.
struct CreateMode {
    ULONG access, share, disposition, options;
};
static const CreateMode FOLDER_MODE = {FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_OR_CREATE, AS_FOLDER | SYNCHRONOUS};
static const CreateMode FILE_MODE = {GENERIC_WRITE | DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, 0, CREATE_ONLY,
                                     AS_FILE | NOT_FOLLOWING | SYNCHRONOUS};
static const CreateMode ASIDE_MODE = {DELETE, 0, OPEN_ONLY, AS_FILE | NOT_FOLLOWING};
static const CreateMode SHARED_MODE = {DELETE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ONLY,
                                       AS_FILE | NOT_FOLLOWING};

// Opens or makes name in folder's handle: the name is looked up in that folder, wherever
// its own name leads by now. 0 or the status; g_final.made says whether it was made.
static LONG OpenIn(HANDLE folder, const wchar_t* name, const CreateMode* mode, HANDLE* handle) {
    CountedName counted = {static_cast<USHORT>(TextLength(AsUtf16(name)) * 2), 0, name};
    NtAttributes attributes = {sizeof attributes, folder, &counted, NAME_IGNORES_CASE, NULL, NULL};
    NtStatusBlock status;
    LONG result = NtCreateFile(handle, mode->access, &attributes, &status, NULL, 0, mode->share, mode->disposition,
                               mode->options, NULL, 0);
    g_final.made = status.information == WAS_CREATED;
    return result;
}

// The last name of path (below the destination); g_final.depth becomes its folder's.
static wchar_t* LastName(const wchar_t* path) {
    const wchar_t* name = path + g_final.folderLength;
    uint32_t depth = 0;
    for (const wchar_t* c = name; *c; ++c)
        if (*c == L'\\') ++depth, name = c + 1;
    g_final.depth = depth;
    return const_cast<wchar_t*>(name);
}

// Opens or makes the last name of path (below the destination) in the folder held at
// the depth above it: nothing the run makes can land outside through a folder swapped for
// a link after it was held. g_final.depth is the parent's.
static LONG CreateBelow(const wchar_t* path, const CreateMode* mode, HANDLE* handle) {
    const wchar_t* name = LastName(path);
    return OpenIn(g_final.holds[g_final.depth], name, mode, handle);
}

// Moves the existing file at path aside, in its held folder, so that the entry's file is
// made new and a failure can put the old one back. Another program's open handle refuses
// the move unless the entry allows replacing a file in use. 0 or the error.
static DWORD MoveAside(uint32_t index, const FileEntry* entry, const wchar_t* path) {
    uint8_t kind = CHANGE_ASIDE;
    HANDLE file;
    wchar_t* name = LastName(path);
    HANDLE folder = g_final.holds[g_final.depth];
    LONG status = OpenIn(folder, name, &ASIDE_MODE, &file);
    if (status == static_cast<LONG>(IN_USE) && (entry->flags & FE_REPLACE_IN_USE)) {
        kind = CHANGE_ASIDE_IN_USE;
        status = OpenIn(folder, name, &SHARED_MODE, &file);
    }
    if (status < 0) return RtlNtStatusToDosError(status);
    // Where the system renames by the names it keeps (Wine), the file opened must still be
    // the one its name leads to in the destination.
    DWORD error = ERROR_CANT_ACCESS_FILE;
    if (LiesInDestination(file)) {
        wchar_t* letter = NameAside(folder, name, L'a');
        // A file of that name that a dead run left is replaced by the rename itself, with
        // no look first (looking up a missing name costs: Wine reads the whole folder for
        // it); where it cannot be (a folder, a file in use), the next letter is tried.
        while ((status = Rename(file)) < 0 && *letter != L'z') ++*letter;
        error = status < 0 ? RtlNtStatusToDosError(status) : 0;
        if (!error) NoteChange(index, kind, 0)->letter = static_cast<uint8_t>(*letter);
    }
    CloseHandle(file);
    return error;
}

// Renames the aside of path back to its name, both in the folder path names: that folder
// is opened once by its name, and it counts only when the aside found in it lies in the
// destination.
static bool PutBack(wchar_t* path, uint8_t letter) {
    wchar_t* name = LastName(path);
    wchar_t first = *name;
    *name = 0;
    HANDLE folder = OpenHold(path);
    *name = first;
    NameAside(folder, name, letter);
    HANDLE file;
    bool done = false;
    if (OpenIn(folder, g_final.rename.name, &SHARED_MODE, &file) >= 0) {
        g_final.rename.bytes -= 10;  // the name without ".tmp" and letter
        done = LiesInDestination(file) && Rename(file) >= 0;
        CloseHandle(file);
    }
    CloseHandle(folder);
    return done;
}

static void ReleaseHolds() {
    for (HANDLE& hold : g_final.holds) {
        if (hold && hold != INVALID_HANDLE_VALUE) CloseHandle(hold);
        hold = NULL;
    }
}

// The walk's question about each folder of an entry, put so that a new folder costs one
// call: opened or made in the held folder above it, and held in its place at its depth.
// (Looking up a missing name is what costs under Wine, so asking first would pay twice.)
// One that stood there already is judged, by its name and by where its handle lies.
// A directory-only entry's last name is only judged: it is no folder to make.
static bool MakeOrJudge(const char16_t* path, bool folder) {
    g_final.walkError = ERROR_CANT_ACCESS_FILE;
    if (!folder) return JudgeLink(AsWide(path), g_final.target) == LINK_OUTSIDE;
    HANDLE handle;
    LONG status = CreateBelow(AsWide(path), &FOLDER_MODE, &handle);
    if (status < 0) {
        g_final.walkError = RtlNtStatusToDosError(status);
        return true;
    }
    g_final.walked = true;
    HANDLE& hold = g_final.holds[g_final.depth + 1];
    if (hold) CloseHandle(hold);
    hold = handle;
    if (g_final.made) {
        NoteChange(g_journal.entry, CHANGE_FOLDER, TextLength(path));
        return false;
    }
    return JudgeLink(AsWide(path), g_final.target) == LINK_OUTSIDE || !LiesInDestination(handle);
}

// The look, before anything is written, at what stands on the way to each entry: a link
// whose target lies outside refuses the run, and the log names it and its target. A
// missing name ends the walk: nothing stands below it.
static bool JudgeStanding(const char16_t* path, bool) {
    g_final.verdict = JudgeLink(AsWide(path), g_final.target);
    if (g_final.verdict == LINK_OUTSIDE)
        AppendLog(L"Link to outside the folder: %s -> %s\r\n", AsWide(path), g_final.target);
    return g_final.verdict >= LINK_OUTSIDE;
}

// 0, or ERROR_CANT_ACCESS_FILE with pathBuf holding the entry on whose way such a link stands.
static DWORD JudgeStandingLinks(wchar_t* pathBuf, wchar_t* relPart) {
    int room = PATH_ROOM - static_cast<int>(relPart - pathBuf);
    uint32_t count = PackageHeader()->fileCount;
    for (uint32_t i = 0; i < count; ++i) {
        const FileEntry* entry = PackageEntry(i);
        // A name that does not fit is the write's to report.
        if (!IsEntryApplicable(entry) || !DecodeEntryName(entry, AsUtf16(relPart), room)) continue;
        if (HasLinkBelow(AsUtf16(pathBuf), AsUtf16(relPart), &g_checkedFolder, JudgeStanding, true) &&
            g_final.verdict == LINK_OUTSIDE)
            return ERROR_CANT_ACCESS_FILE;
    }
    g_checkedFolder.length = 0;
    return 0;
}

static bool DeleteThrough(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return g_final.setInformation &&
           g_final.setInformation(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Writes one applicable entry whose full path is in pathBuf; 0 or the error code.
// An existing file is moved aside first: the new one is always a new file, never
// written through a hard link or over contents a failure could not give back.
static DWORD WriteEntry(uint32_t index, const FileEntry* entry, wchar_t* pathBuf, wchar_t* relPart) {
    bool directoryOnly = entry->flags & FE_DIRECTORY_ONLY;
    // The folders below the destination are made as they are walked; those the last
    // entry's walk saw stand already.
    g_journal.entry = index;
    if (HasLinkBelow(AsUtf16(pathBuf), AsUtf16(relPart), &g_checkedFolder, MakeOrJudge, directoryOnly))
        return g_final.walkError;
    if (directoryOnly) return 0;
    // A name that nothing holds yet is no link: made new, without following a link that
    // might stand there, it needs no look first. (Looking up a missing name is what costs:
    // Wine reads the whole folder for it.)
    HANDLE file;
    LONG status = CreateBelow(pathBuf, &FILE_MODE, &file);
    if (status == static_cast<LONG>(NAME_TAKEN)) {
        // What stands there is moved aside itself, a link too, never what a link leads to:
        // replaced, not written through. (A link that stood there before the run was judged
        // before anything was written.)
        DWORD error = MoveAside(index, entry, pathBuf);
        if (error) return error;
        status = CreateBelow(pathBuf, &FILE_MODE, &file);
    } else if (status >= 0) {
        NoteChange(index, CHANGE_FILE, 0);
    }
    if (status < 0) return RtlNtStatusToDosError(status);  // the creation's own reason
    DWORD error = 0;
    bool judge = g_final.walked;
    g_final.walked = false;
    if (judge && !LiesInDestination(file)) {
        // Made by this run where it must not be: taken away again, through the handle,
        // so that nothing else is deleted in its place.
        DeleteThrough(file);
        if (g_journal.changes[g_journal.count - 1].kind == CHANGE_FILE) --g_journal.count;
        error = ERROR_CANT_ACCESS_FILE;
    } else if (entry->size > 0) {
        error = WriteFileData(&g_state.copy, g_state.block + entry->dataOffset, entry->size, file);
    }
    if (!error) SetFileTime(file, NULL, NULL, reinterpret_cast<const FILETIME*>(&entry->lastWriteTime));
    CloseHandle(file);
    return error;
}

// Takes away a folder or file that the run made, through a handle: its name may lead
// elsewhere by now. Below the destination the handle's final path is judged; a level of
// the destination itself is taken only when it is no link.
static bool RemoveMade(const wchar_t* path, const Change* change) {
    if (!g_final.setInformation) return change->kind == CHANGE_FOLDER ? RemoveDirectoryW(path) : DeleteFileW(path);
    HANDLE handle = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool removed = (change->entry == NO_ENTRY ? !IsLinkPath(path) : LiesInDestination(handle)) && DeleteThrough(handle);
    CloseHandle(handle);
    return removed;
}

void SettleChanges(const wchar_t* pathBuf, const wchar_t* relPart, bool keep) {
    ReleaseHolds();  // removing a folder needs the right to delete it
    uint32_t undone = 0, count = g_journal.count;
    wchar_t* aside = g_final.aside;
    // The folder part comes along; the caller's path stays as it is.
    wchar_t path[PATH_ROOM];
    CopyText(AsUtf16(path), PATH_ROOM, AsUtf16(pathBuf));
    wchar_t* rel = path + (relPart - pathBuf);
    // Newest first: each file before its folder, each folder before its parent.
    for (uint32_t i = count; i-- > 0;) {
        const Change* change = &g_journal.changes[i];
        bool moved = change->kind >= CHANGE_ASIDE;
        if (keep && !moved) continue;
        ChangedPath(change, path, rel);
        AsideName(path, rel, change->letter);
        if (keep) {
            // A file in use goes at the next restart; a read-only one once made writable.
            if (change->kind == CHANGE_ASIDE_IN_USE ||
                !(SetFileAttributesW(aside, FILE_ATTRIBUTE_NORMAL) && DeleteFileW(aside)))
                MoveFileExW(aside, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
            continue;
        }
        // A file moved aside goes back over the run's new one.
        undone += moved ? PutBack(path, change->letter) : RemoveMade(path, change);
    }
    g_journal.count = 0;
    // A refused folder is undone before the run shows its log: nothing to say then.
    if (!keep && count && g_state.page == PAGE_INSTALLING)
        AppendLog(L"Rolled back %u of %u changes\r\n", undone, count);
}

void FailRun(const wchar_t* pathBuf, const wchar_t* relPart, DWORD error) {
    SettleChanges(pathBuf, relPart, false);
    AppendLog(LOG_WRITE_FAILED, pathBuf, error);
}

// Gives the block's whole pages from *releasedTo up to offset upTo back to the system,
// once they make up a run of RELEASE_RUN: their contents are of no further interest, and
// the pages stay usable. One call per file cost more than the writes of small files.
static void ReleaseBlockBelow(uint32_t upTo, const uint8_t** releasedTo) {
    const uint8_t* end = g_state.block + upTo;
    // Without a text view nothing grows with the log, which is what the pages given back
    // make room for, and giving them back took a fortieth of an unattended run's writing.
    // A silent run must keep them anyway: its decoder may still copy from them.
    if (!g_state.textView || end <= *releasedTo || static_cast<DWORD>(end - *releasedTo) < RELEASE_RUN) return;
    *releasedTo = ReleasePages(*releasedTo, end);
}

// need: the release plan, or null to keep the block whole; releasedTo: the first byte
// of the block that may be given back.
static bool ExtractEntries(wchar_t* pathBuf, wchar_t* relPart, const uint32_t* need, const uint8_t* releasedTo) {
    int room = PATH_ROOM - static_cast<int>(relPart - pathBuf);
    uint32_t count = PackageHeader()->fileCount;
    g_checkedFolder.length = 0;
    g_final.walked = true;
    for (uint32_t i = 0; i < count; ++i) {
        const FileEntry* entry = PackageEntry(i);
        if (!IsEntryApplicable(entry)) continue;
        if (!AwaitDecoded(entry->dataOffset + entry->size)) break;  // the stream ended short: below
        DWORD error;
        if (DecodeEntryName(entry, AsUtf16(relPart), room)) {
            AppendLog(L"Copy %s\r\n", pathBuf);
            error = WriteEntry(i, entry, pathBuf, relPart);
        } else {
            // The full path does not fit: report it cut, as far as it went.
            pathBuf[PATH_ROOM - 1] = 0;
            error = ERROR_FILENAME_EXCED_RANGE;
        }
        if (error) {
            ShowProgress(&g_state.copy, true);
            FailRun(pathBuf, relPart, error);
            return false;
        }
        if (need) ReleaseBlockBelow(need[i + 1], &releasedTo);
    }
    ShowProgress(&g_state.copy, true);
    // A silent run writes while the package decodes: nothing it did is kept, and nothing
    // else is done, before the whole stream has been checked.
    if (AwaitDecoded(BLOCK_CHECKED)) return true;
    SettleChanges(pathBuf, relPart, false);
    return false;
}

bool ExtractFiles(wchar_t* pathBuf, wchar_t* relPart) {
    *relPart = 0;
    // Links that stood in the folder before are judged before anything is written there;
    // a folder this run made holds none.
    // The destination's final path is resolved once, after the last prompt: a link that
    // stands there (a product folder moved to another drive) is followed, and the folder
    // it leads to is held.
    g_final.folderLength = static_cast<uint32_t>(relPart - pathBuf);
    DWORD error = ResolveDestination(pathBuf, &g_final.holds[0]);
    if (!error && !g_journal.count) error = JudgeStandingLinks(pathBuf, relPart);
    if (error) {
        FailRun(pathBuf, relPart, error);
        return false;
    }
    // Without room for the plan, the block simply stays whole.
    auto* need = static_cast<uint32_t*>(HeapAllocZero((PackageHeader()->fileCount + 1) * sizeof(uint32_t)));
    bool written = ExtractEntries(pathBuf, relPart, need, need ? g_state.block + PlanBlockRelease(need) : nullptr);
    HeapFreeBlock(need);
    return written;
}
