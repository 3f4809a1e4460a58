// The steps of the install run, below RunInstall: extraction, shortcuts and the
// uninstall registration, and what they share.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "install/install_text.h"
#include "runtime/state.h"
#include "runtime/wide.h"

// The log line of a failed file; also used when a path does not fit its buffer.
#define LOG_WRITE_FAILED L"Failed to write file: %s, code: %d\r\n"
#define LOG_CONFIG L"Config: %s\r\n"
// Every line keeps its end and its code: the failure line with the longest path and a
// code of 11 units (%d of a negative), and the longest configuration command.
static_assert(sizeof(LOG_WRITE_FAILED) / sizeof(wchar_t) - 1 - 4 + (PATH_ROOM - 1) + 11 < LOG_PIECE_ROOM,
              "a failure line fits one log piece");
static_assert(sizeof(LOG_CONFIG) / sizeof(wchar_t) - 1 - 2 + (COMMAND_ROOM - 1) < LOG_PIECE_ROOM,
              "a configuration line fits one log piece");

inline const wchar_t* WideSetting(Setting setting) {
    return AsWide(GetSetting(setting));
}
inline bool AppendWide(wchar_t* out, uint32_t capacity, uint32_t* length, const wchar_t* text) {
    return AppendText(AsUtf16(out), capacity, length, AsUtf16(text));
}

// The install run's path buffer is pathBuf, PATH_ROOM units beginning with the folder
// and its backslash; relPart points just behind that backslash, where each step puts
// its relative part.

// Writes every applicable entry under the folder; false after the first failure,
// which is logged.
bool ExtractFiles(wchar_t* pathBuf, wchar_t* relPart);

// The run's journal of what it changed on disk. BeginChanges makes it ready (false when
// there is no memory for it); MakeDestination makes the folder's missing levels,
// outermost first, and returns 0 or the error of the level that could not be made
// (path then ends at that level). SettleChanges ends the journal: keep, after success,
// deletes the files moved aside; else everything the run changed is put back, newest
// first, and the log says how much once the run shows it. FailRun puts back and then
// logs the failure of pathBuf, which stays the log's last line: the failed page's reason.
bool BeginChanges();
DWORD MakeDestination(wchar_t* path);
void SettleChanges(const wchar_t* pathBuf, const wchar_t* relPart, bool keep);
void FailRun(const wchar_t* pathBuf, const wchar_t* relPart, DWORD error);
void CreateShortcuts(const wchar_t* installDir, bool wantDesktop);
// The desktop and the Start-menu shortcut this run made (empty when it made none), for
// the builtin remover.
extern wchar_t g_shortcutPaths[2][PATH_ROOM];
void RegisterUninstall(wchar_t* pathBuf, wchar_t* relPart, HWND dialog);
// An update by a package with the builtin remover, once every file is written and before
// the files moved aside are deleted: the new remover's stale run removes what the
// installed version listed (its data, moved aside) and this package does not; its log
// lines follow in the installer's.
void RemoveStaleFiles(wchar_t* pathBuf, wchar_t* relPart);
