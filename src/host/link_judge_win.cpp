// The link judge: what a name below the installation folder is, and where a link or an
// open handle leads, against the folder's final path.
#include "host/link_judge.h"

#include "host/host.h"
#include "host/link_guard.h"
#include "runtime/memory.h"
#include "runtime/wide.h"

FinalRoot g_finalRoot;

enum LinkKind { NOT_LINK, IS_LINK, NOT_THERE };

// A junction or symbolic link; other reparse points (cloud files, deduplicated files)
// hold their data in place and count as plain files.
static LinkKind KindOf(const wchar_t* name) {
    DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return NOT_THERE;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return NOT_LINK;
    // The search reports the reparse tag. One it cannot read, or a tag of 0, which
    // names no kind (Wine reports it for Unix links), is not trusted.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(name, &data);
    if (find == INVALID_HANDLE_VALUE) return IS_LINK;
    FindClose(find);
    return !data.dwReserved0 || IsReparseTagNameSurrogate(data.dwReserved0) ? IS_LINK : NOT_LINK;
}

bool IsLinkPath(const wchar_t* path) {
    return KindOf(path) == IS_LINK;
}

bool FinalPath(HANDLE handle, wchar_t* out) {
#ifdef MARROWBY_TEST_NO_DOS_FINAL_PATH
    // A test build sees every volume as one without a drive letter. Never shipped.
    if (g_finalRoot.form == VOLUME_NAME_DOS) return false;
#endif
    DWORD n = g_finalRoot.finalPath(handle, out, FINAL_PATH_ROOM, g_finalRoot.form);  // normalised
    return n && n < FINAL_PATH_ROOM;
}

HANDLE OpenHold(const wchar_t* folder) {
    return CreateFileW(folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

DWORD ResolveDestination(const wchar_t* folder, HANDLE* hold) {
    g_finalRoot.finalPath = reinterpret_cast<FinalPathFn>(Kernel32Function("GetFinalPathNameByHandleW"));
    CopyText(AsUtf16(g_finalRoot.root), FINAL_PATH_ROOM, AsUtf16(folder));
    HANDLE handle = OpenHold(folder);
    *hold = handle;
    // The install run makes everything below the held folder, final paths or none.
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    if (!g_finalRoot.finalPath) return 0;
    // Where the DOS form fails, the NT forms are compared (file IDs cannot tell whether a
    // file lies below a folder).
    DWORD error = 0;
    if (!FinalPath(handle, g_finalRoot.root) &&
        (g_finalRoot.form = VOLUME_NAME_NT, !FinalPath(handle, g_finalRoot.root)))
        error = ERROR_CANT_ACCESS_FILE;
    if (!error) {
        uint32_t length = TextLength(AsUtf16(g_finalRoot.root));
        if (g_finalRoot.root[length - 1] != L'\\')
            AppendText(AsUtf16(g_finalRoot.root), FINAL_PATH_ROOM, &length, u"\\");
    }
    if (error) g_finalRoot.finalPath = nullptr;
    return error;
}

bool LiesInDestination(HANDLE file) {
    if (!g_finalRoot.finalPath) return true;
    wchar_t path[FINAL_PATH_ROOM];
    return FinalPath(file, path) && LiesBelow(AsUtf16(path), AsUtf16(g_finalRoot.root));
}

LinkVerdict JudgeLink(const wchar_t* path, wchar_t* target) {
    LinkKind kind = KindOf(path);
    if (kind != IS_LINK) return kind == NOT_THERE ? LINK_MISSING : LINK_NONE;
    target[0] = 0;
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) return LINK_OUTSIDE;
    // Without final paths (before Vista) no link can be judged.
    bool inside =
        g_finalRoot.finalPath && FinalPath(handle, target) && LiesBelow(AsUtf16(target), AsUtf16(g_finalRoot.root));
    CloseHandle(handle);
    return inside ? LINK_INSIDE : LINK_OUTSIDE;
}
