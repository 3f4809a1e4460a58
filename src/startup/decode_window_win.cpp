// The small window that shows the package's decoding when it takes a while: before it,
// nothing of the package is known, so it shows only the stub's icon, the installer's
// file name and a progress bar.
#include <windows.h>
#include <commctrl.h>

#include "startup/decode_window.h"
#include "ui/ids.h"

enum : DWORD {
    DECODE_WINDOW_DELAY_MS = 500,  // a faster load shows nothing
    // The bar moves and messages are read at most this often. A move repaints the bar,
    // which takes some milliseconds under Wine: at every 40 ms it took a seventh of the
    // decoding thread's time on a 367 MB block, at every 100 ms still a tenth.
    DECODE_UPDATE_MS = 250,
    DECODE_WINDOW_WIDTH = 360,
    DECODE_WINDOW_HEIGHT = 90,
};

static DWORD g_decodeStart;
static DWORD g_lastShown;  // GetTickCount of the bar's last move
static HWND g_decodeWindow;
static HWND g_decodeBar;

// The file name part of the installer's path, as the caption.
static const wchar_t* InstallerFileName(wchar_t* path) {
    if (!GetModuleFileNameW(nullptr, path, PATH_ROOM)) return L"";
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\') name = p + 1;
    return name;
}

static void CreateDecodeWindow() {
    InitCommonControls();
    wchar_t path[PATH_ROOM];
    int x = (GetSystemMetrics(SM_CXSCREEN) - DECODE_WINDOW_WIDTH) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - DECODE_WINDOW_HEIGHT) / 2;
    // The dialog class: it paints its face and, having no procedure, ignores Close.
    HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, L"#32770", InstallerFileName(path),
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, x, y, DECODE_WINDOW_WIDTH,
                                  DECODE_WINDOW_HEIGHT, nullptr, nullptr, nullptr, nullptr);
    if (!window) return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAIN))) {
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
    EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_GRAYED);
    RECT r;
    GetClientRect(window, &r);
    g_decodeBar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 12, (r.bottom - 18) / 2,
                                  r.right - 24, 18, window, nullptr, instance, nullptr);
    g_decodeWindow = window;
}

static void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void StartDecodeClock() {
    g_decodeStart = GetTickCount();
}

void ShowDecodeProgress(uint32_t decoded, uint32_t total) {
    DWORD now = GetTickCount();
    if (!g_decodeWindow) {
        if (now - g_decodeStart < DECODE_WINDOW_DELAY_MS) return;
        CreateDecodeWindow();
        if (!g_decodeWindow) return;
        // In 64 KiB units, so that the range fits the bar's 32 bits and needs no 64-bit division.
        SendMessageW(g_decodeBar, PBM_SETRANGE32, 0, (total >> 16) + 1);
    } else if (now - g_lastShown < DECODE_UPDATE_MS) {
        return;  // on a clock, so that the moves cost the decoding little
    }
    g_lastShown = now;
    SendMessageW(g_decodeBar, PBM_SETPOS, decoded >> 16, 0);
    PumpMessages();
}

void CloseDecodeWindow() {
    if (!g_decodeWindow) return;
    DestroyWindow(g_decodeWindow);
    g_decodeWindow = nullptr;
    PumpMessages();
}
