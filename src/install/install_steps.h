// The steps of the install run, below RunInstall: closing running copies, the frame
// around the work, extraction, shortcuts, uninstall registration, and the launch.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "install/install_text.h"
#include "startup/state.h"

enum : UINT {
    CLOSE_PAUSE_MS = 600,
    SILENT_CLOSE_ATTEMPTS = 5,
    CLOSE_MARKER = 0x400,  // lParam of every WM_CLOSE the installer sends
    WM_SETUP_CLOSE = WM_APP + 0x66,
    WRITE_CHUNK = 65536,
};
static_assert(WM_SETUP_CLOSE == 0x8066, "second close request");

// The log lines of a failed file; also used when a path does not fit its buffer.
#define LOG_WRITE_FAILED L"Failed to write file: %s, code: %d\r\n"

inline const wchar_t* WideSetting(Setting setting) {
    return reinterpret_cast<const wchar_t*>(GetSetting(setting));
}
inline bool AppendWide(wchar_t* out, uint32_t capacity, uint32_t* length, const wchar_t* text) {
    return AppendText(reinterpret_cast<char16_t*>(out), capacity, length, reinterpret_cast<const char16_t*>(text));
}

// Install run.
void CloseRunningInstances(HWND dialog);
int PerformInstall(HWND dialog, wchar_t* pathBuf, wchar_t* relPart);  // 0 = success
void CALLBACK ProgressTimerProc(HWND dialog, UINT message, UINT_PTR timerId, DWORD time);
bool IsDirectory(const wchar_t* path);

// Extraction.
int ExtractFiles(wchar_t* pathBuf, wchar_t* relPart);  // 0 = every applicable entry written
void CreateDirectoriesFor(wchar_t* fullPath, wchar_t* relPart);
bool ReplaceLockedFile(const wchar_t* path);  // false when the temporary name does not fit
// 0 when every byte was written, else the error that ended the writing.
DWORD WriteFileData(CopyContext* context, const uint8_t* data, uint32_t size, HANDLE file);
void AdvanceProgress(CopyContext* context, uint32_t bytes);
bool PathExists(const wchar_t* path);

// Shortcuts.
void CreateShortcuts(const wchar_t* installDir, bool wantDesktop);
bool WriteShortcut(const wchar_t* linkPath, const wchar_t* target, const wchar_t* arguments, const wchar_t* workingDir,
                   const wchar_t* iconPath, int iconIndex);

// Uninstall registration and the configuration command.
void RegisterUninstall(wchar_t* relPart, wchar_t* pathBuf, HWND dialog);
void RunAndWait(wchar_t* commandLine);
void WaitWithMessagePump(HANDLE handle);
void DispatchPendingMessages();

// Launch as the desktop user.
HRESULT LaunchAsDesktopUser(const wchar_t* file, const wchar_t* directory);
HRESULT GetDesktopShellView(REFIID riid, void** out);
HRESULT GetShellApplication(IShellView* shellView, REFIID riid, void** out);
