// The install run: what the IDOK button sets off, from the folder check to the done
// or failed page.
#include <windows.h>
#include <commctrl.h>

#include "host/host.h"
#include "install/install.h"
#include "install/install_steps.h"
#include "install/progress.h"
#include "package/strings.h"
#include "runtime/exit_codes.h"
#include "runtime/memory.h"
#include "runtime/wide.h"
#include "ui/running_copies.h"
#include "ui/window_services.h"

static bool IsDirectory(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder and, after a blank line, the system's text for the error, in the user's
// language; the code alone where the system has no text for it.
static void ShowFolderFailure(HWND dialog, const wchar_t* folder, DWORD error) {
    wchar_t reason[PROMPT_ROOM - PATH_ROOM - 4];
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, reason,
                       sizeof reason / sizeof *reason, NULL))
        ShowError(dialog, L"%s\r\n\r\n%s", folder, reason);
    else
        ShowError(dialog, L"%s\r\n\r\n%u", folder, error);
}

// Package texts are formatted by FormatSlotText, never used as a format themselves.
// Unattended, the question goes to the log and is answered as Cancel, which is no "No"
// (the existing folder is used).
static int AskUser(HWND dialog, UINT type, UiSlot slot, const wchar_t* arg) {
    char16_t text[PROMPT_ROOM];
    FormatSlotText(text, PROMPT_ROOM, GetUiString(slot), AsUtf16(arg));
    return ShowPrompt(dialog, type, L"%s", text);
}

static void CALLBACK ProgressTimerProc(HWND dialog, UINT, UINT_PTR, DWORD) {
    HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
    UINT position = static_cast<UINT>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    UINT next = NextTimerPosition(position);
    if (next != position) SendMessageW(bar, PBM_SETPOS, next, 0);
}

struct FileWork {
    wchar_t* pathBuf;
    wchar_t* relPart;
    bool written;
};

// Writing the files (and, after an update, removing the old version's stale files and
// deleting those it moved aside) runs on a thread of its own: a window thread that writes
// thousands of files on a busy machine goes a second and more without a look at its
// queue, however often it looks between files. Redirection is a state of each thread, so
// this one turns it off for itself.
static DWORD WINAPI WriteFiles(void* parameter) {
    auto* work = static_cast<FileWork*>(parameter);
    void* token;
    bool redirected = DisableFsRedirection(&token);
    work->written = ExtractFiles(work->pathBuf, work->relPart);
    if (work->written) {
        RemoveStaleFiles(work->pathBuf, work->relPart);
        SettleChanges(work->pathBuf, work->relPart, true);
    }
    if (redirected) RevertFsRedirection(token);
    return 0;
}

// Files, shortcuts and the uninstall registration; false when a file failed.
static bool PerformInstall(HWND dialog, wchar_t* pathBuf, wchar_t* relPart) {
    void* token;
    bool redirected = DisableFsRedirection(&token);
    CopyState* copy = &g_state.copy;
    copy->progressWindow = GetDlgItem(dialog, IDC_PROGRESS);
    copy->bytesWritten = 0;
    copy->shownPosition = 0;
    copy->lastUpdate = 0;
    FileWork work = {pathBuf, relPart, false};
    RunBeside(WriteFiles, &work);
    bool succeeded = work.written;
    if (succeeded) {
        if (g_state.freshInstall) {
            *relPart = 0;
            bool desktop = dialog ? IsDlgButtonChecked(dialog, IDC_DESKTOP_SHORTCUT) == BST_CHECKED
                                  : !(g_state.switches.flags & SWITCH_NO_DESKTOP);
            CreateShortcuts(pathBuf, desktop);
        }
        // The bar creeps while the configuration command runs, not while shortcuts are saved.
        SetTimer(dialog, IDT_PROGRESS, PROGRESS_TIMER_PERIOD_MS, ProgressTimerProc);
        RegisterUninstall(pathBuf, relPart, dialog);
        KillTimer(dialog, IDT_PROGRESS);
        SendMessageW(static_cast<HWND>(copy->progressWindow), PBM_SETPOS, PROGRESS_RANGE, 0);
        AppendLog(L"End");
    }
    if (redirected) RevertFsRedirection(token);
    if (succeeded) g_state.installComplete = true;
    return succeeded;
}

// Puts the main-program path after the folder, which every later step needs, and
// makes the default LaunchCommand from it. Returns 0, or the error code of the
// failure line when the path does not fit or the copy cannot be made.
static DWORD PrepareMainProgram(wchar_t* pathBuf, uint32_t length) {
    if (!AppendWide(pathBuf, PATH_ROOM, &length, WideSetting(SETTING_MAIN_EXE))) return ERROR_FILENAME_EXCED_RANGE;
    if (GetSetting(SETTING_LAUNCH_COMMAND)) {
        g_state.explicitLaunchCommand = true;
        return 0;
    }
    char16_t* command = static_cast<char16_t*>(HeapAllocZero((length + 1) * sizeof(char16_t)));
    if (!command) return ERROR_NOT_ENOUGH_MEMORY;
    CopyText(command, length + 1, AsUtf16(pathBuf));
    g_state.settings[SETTING_LAUNCH_COMMAND] = command;
    return 0;
}

void RunInstall(HWND dialog) {
    wchar_t pathBuf[PATH_ROOM];
    HWND textView = GetDlgItem(dialog, IDC_TEXT_VIEW);
    HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
    UINT length = ReadInstallPath(dialog, pathBuf, PATH_ROOM);
    if (length == 0) return;
    if (!BeginChanges()) {
        ShowFolderFailure(dialog, pathBuf, ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    // "C:foo" lies in whatever folder is current on the drive: no place to guess.
    bool driveRelative = pathBuf[1] == L':' && pathBuf[2] != L'\\';
    if (!driveRelative && IsDirectory(pathBuf)) {
        if (g_state.freshInstall && AskUser(dialog, MB_YESNO | MB_ICONQUESTION, S_FOLDER_EXISTS, pathBuf) == IDNO)
            return;
    } else {
        DWORD error = driveRelative ? ERROR_BAD_PATHNAME : MakeDestination(pathBuf);
        // A missing drive or share has no level to make: it is asked after.
        if (!error && !IsDirectory(pathBuf)) error = GetLastError();
        if (error) {
            ShowFolderFailure(dialog, pathBuf, error);
            SettleChanges(pathBuf, pathBuf + length, false);
            return;
        }
    }
    wchar_t* relPart = pathBuf + length;
    DWORD failure = PrepareMainProgram(pathBuf, length);
    // Giving up at the prompt about a running copy ends the installer, which has written
    // nothing yet; unattended, a copy still running after the close requests does.
    if (!failure && !CloseRunningCopies(dialog, true)) EndRun(Unattended() ? UINT{EXIT_PRODUCT_RUNNING} : 0);

    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, PROGRESS_RANGE));
    SendMessageW(bar, PBM_SETSTEP, PROGRESS_TIMER_STEP, 0);
    InvalidateRect(bar, NULL, TRUE);
    SetWindowTextW(textView, L"");
    SetPage(dialog, PAGE_INSTALLING);
    HCURSOR kept = SetCursor(LoadCursorW(NULL, IDC_WAIT));
    bool succeeded = false;
    if (failure)
        FailRun(pathBuf, relPart, failure);
    else
        succeeded = PerformInstall(dialog, pathBuf, relPart);
    DropQueuedInput();
    SetPage(dialog, succeeded ? PAGE_DONE : PAGE_FAILED);
    SetCursor(kept);
}
