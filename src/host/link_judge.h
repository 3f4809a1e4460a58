// How the install run, an update's removal of stale files and the remover judge a link
// (a junction, a symbolic link) they meet below the installation folder.
// ResolveDestination takes the folder's final path once (a link that stands there is
// followed). JudgeLink then judges path: a link whose target, resolved by the system, lies
// below that final path may be followed; any other is refused (target: FINAL_PATH_ROOM
// units, the target's final path where it has one). LiesInDestination asks the same of
// an open handle: the names can be swapped for a link between a check and a use.
#pragma once

#include <windows.h>

#include "package/format.h"

enum LinkVerdict {
    LINK_NONE,     // no link: a file, a folder, or a reparse point that keeps its data in place
    LINK_INSIDE,   // its target lies below the folder's final path
    LINK_OUTSIDE,  // its target lies elsewhere, or cannot be resolved: refused
    LINK_MISSING,  // nothing has that name
};
enum : uint32_t { FINAL_PATH_ROOM = 4 * PATH_ROOM };  // final paths may be longer than their names

typedef DWORD(WINAPI* FinalPathFn)(HANDLE, LPWSTR, DWORD, DWORD);
struct FinalRoot {
    FinalPathFn finalPath;  // null: no final paths on this system (before Vista), or none for the folder
    // VOLUME_NAME_DOS, or VOLUME_NAME_NT on a volume without a drive letter the mount
    // manager knows (RAM disks, some virtual disks): every path compared in one form.
    DWORD form;
    // The folder's final path with a backslash, or the folder as named where there is none.
    wchar_t root[FINAL_PATH_ROOM];
};
extern FinalRoot g_finalRoot;

// A folder opened so that no other program can rename or delete it while the handle is
// held (a rename above it, it cannot stop).
HANDLE OpenHold(const wchar_t* folder);
// folder ends with its backslash. *hold receives its OpenHold handle (INVALID_HANDLE_VALUE
// when it cannot be opened); the caller closes it. 0, or the error that refuses the folder.
DWORD ResolveDestination(const wchar_t* folder, HANDLE* hold);
LinkVerdict JudgeLink(const wchar_t* path, wchar_t* target);
bool LiesInDestination(HANDLE file);
// The handle's final path in the root's form into out (FINAL_PATH_ROOM units).
bool FinalPath(HANDLE handle, wchar_t* out);
bool IsLinkPath(const wchar_t* path);
