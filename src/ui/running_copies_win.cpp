// The close requests to running copies of the product and the prompt when they stay.
#include "ui/running_copies.h"

#include "package/strings.h"
#include "runtime/state.h"
#include "runtime/wide.h"
#include "ui/window_services.h"

enum : UINT {
    CLOSE_PAUSE_MS = 600,
    SILENT_CLOSE_ATTEMPTS = 5,
    CLOSE_MARKER = 0x400,  // lParam of every WM_CLOSE the installer sends
    WM_SETUP_CLOSE = WM_APP + 0x66,
};
static_assert(WM_SETUP_CLOSE == 0x8066, "second close request");

// Package texts are formatted by FormatSlotText, never used as a format themselves.
static bool AskToGoOnWhileRunning(HWND owner, bool mayAsk) {
    if (!mayAsk) return false;
    char16_t text[PROMPT_ROOM];
    FormatSlotText(text, PROMPT_ROOM, GetUiString(S_APP_RUNNING), GetSetting(SETTING_PRODUCT_NAME));
    return ShowPrompt(owner, MB_OKCANCEL | MB_ICONQUESTION, L"%s", text) != IDCANCEL;
}

// Programs of products whose name begins with a capital "I" expect the private request
// WM_SETUP_CLOSE after WM_CLOSE: that is their part of the contract between packaged
// programs and the installer, which packages already rely on. Any other window, which may
// be a stranger's that only matches the class or title, gets nothing it does not
// understand.
static bool ExpectsSecondCloseRequest() {
    return GetSetting(SETTING_PRODUCT_NAME)[0] == u'I';
}

bool CloseRunningCopies(HWND owner, bool mayAsk) {
    const wchar_t* windowClass = AsWide(GetSetting(SETTING_WINDOW_CLASS));
    const wchar_t* windowTitle = AsWide(GetSetting(SETTING_WINDOW_TITLE));
    if (windowClass || windowTitle) {
        UINT attempts = 0;  // never reset: once asked, the user is asked after every request
        HWND window;
        while ((window = FindWindowW(windowClass, windowTitle)) != NULL) {
            SendMessageW(window, WM_CLOSE, 0, CLOSE_MARKER);
            if (ExpectsSecondCloseRequest()) SendMessageW(window, WM_SETUP_CLOSE, 0, 0);
            Sleep(CLOSE_PAUSE_MS);
            if (++attempts > SILENT_CLOSE_ATTEMPTS && !AskToGoOnWhileRunning(owner, mayAsk)) return false;
        }
    }
    const wchar_t* mutexName = AsWide(GetSetting(SETTING_MUTEX_NAME));
    if (!mutexName) return true;
    HANDLE mutex;
    while ((mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutexName)) != NULL) {
        CloseHandle(mutex);
        if (!AskToGoOnWhileRunning(owner, mayAsk)) return false;
    }
    return true;
}
