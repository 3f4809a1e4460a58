// The wizard dialog: its procedure, the set-up when it opens and the text view. The
// procedure only routes; the work is done by the parts below it.
#include <windows.h>
#include <richedit.h>
#include <shlwapi.h>

#include "host/libraries.h"
#include "install/install.h"
#include "package/strings.h"
#include "runtime/memory.h"
#include "runtime/state.h"
#include "runtime/wide.h"
#include "wizard/destination.h"
#include "wizard/license.h"
#include "ui/window_services.h"
#include "wizard/wizard.h"

// The text view: a read-only, multi-line rich edit that scrolls down as the log grows.
static const DWORD TEXT_VIEW_STYLE =
    WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
static_assert(TEXT_VIEW_STYLE == 0x50210844, "text view style");

static const LPARAM TEXT_VIEW_LIMIT = 0x7FFFFFFE;

static HFONT CreateDialogFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 1, L"MS Shell Dlg");
}

static HWND CreateTextView(HWND hwnd, HINSTANCE instance) {
    // From the system folder by full path: a rich edit library planted beside the installer
    // must never load.
    static const struct {
        const char* library;
        const wchar_t* windowClass;
    } VIEWS[] = {{"msftedit", L"RICHEDIT50W"}, {"riched20", L"RichEdit20W"}};
    RECT r;
    GetWindowRect(GetDlgItem(hwnd, IDC_TEXT_FRAME), &r);
    InflateRect(&r, -1, -1);
    // As a rectangle: in a mirrored dialog its two sides change places.
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
    HWND view = nullptr;
    for (int i = 0; i < 2 && !view; i++) {
        if (!LoadSystemLibrary(VIEWS[i].library)) continue;
        view = CreateWindowExW(0, VIEWS[i].windowClass, nullptr, TEXT_VIEW_STYLE | (g_state.boxFlags ? ES_RIGHT : 0),
                               r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd,
                               reinterpret_cast<HMENU>(IDC_TEXT_VIEW), instance, nullptr);
    }
    // The default limit of 32,767 characters would cut a long log or license text.
    SendMessageW(view, EM_EXLIMITTEXT, 0, TEXT_VIEW_LIMIT);
    SendMessageW(view, WM_SETFONT, reinterpret_cast<WPARAM>(CreateDialogFont(13, FW_NORMAL)), TRUE);
    SendMessageW(view, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    InflateRect(&r, -7, -7);
    SendMessageW(view, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&r));
    g_state.textView = view;
    return view;
}

static void InitWizardDialog(HWND hwnd, HINSTANCE instance) {
    HFONT titleFont = CreateDialogFont(12, FW_BOLD);
    CreateTextView(hwnd, instance);
    LoadLicenseText();
    SendMessageW(GetDlgItem(hwnd, IDC_TITLE), WM_SETFONT, reinterpret_cast<WPARAM>(titleFont), FALSE);
    EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_GRAYED);
    HWND path = GetDlgItem(hwnd, IDC_PATH);
    SendMessageW(path, EM_LIMITTEXT, PATH_ROOM - 1, 0);
    SHAutoComplete(path, SHACF_FILESYSTEM);
    if (g_state.boxFlags) {
        // Mirrored, the labels also read right to left. A path still reads left to right,
        // as Windows shows paths; the product's icon is not turned round; the text view,
        // aligned right, is not mirrored either (mirrored, Wine's rich edit draws boxes).
        static const unsigned char LABELS[] = {IDOK,      IDCANCEL,     IDC_BACK,   IDC_BROWSE,
                                               IDC_TITLE, IDC_SUBTITLE, IDC_ACCEPT, IDC_DESKTOP_SHORTCUT,
                                               IDC_LAUNCH};
        for (unsigned char id : LABELS)
            SetWindowLongW(GetDlgItem(hwnd, id), GWL_EXSTYLE,
                           WS_EX_NOPARENTNOTIFY | WS_EX_LAYOUTRTL | WS_EX_RTLREADING);
        static const unsigned char LEFT_TO_RIGHT[] = {IDC_PATH, IDC_ICON, IDC_TEXT_VIEW};
        for (unsigned char id : LEFT_TO_RIGHT) SetWindowLongW(GetDlgItem(hwnd, id), GWL_EXSTYLE, WS_EX_NOPARENTNOTIFY);
    }
    if (HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_MAIN))) {
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
    char16_t title[WINDOW_TITLE_ROOM];
    FormatWindowTitle(title);
    SetWindowTextW(hwnd, AsWide(title));
    CheckDlgButton(hwnd, IDC_DESKTOP_SHORTCUT, !(g_state.switches.flags & SWITCH_NO_DESKTOP));  // BST_CHECKED: 1
    static const unsigned char CAPTIONS[][2] = {{IDC_ACCEPT, S_ACCEPT},
                                                {IDC_BROWSE, S_BROWSE},
                                                {IDC_DESKTOP_SHORTCUT, S_DESKTOP_SHORTCUT},
                                                {IDC_BACK, S_BACK},
                                                {IDCANCEL, S_CANCEL}};
    for (const auto& caption : CAPTIONS) {
        SetDlgItemTextW(hwnd, caption[0], AsWide(GetUiString(caption[1])));
    }
    SetPage(hwnd, PAGE_LICENSE);
    InitDestination(hwnd);
    // /P: the install starts at once; the posted command comes before the first paint.
    if (Unattended()) PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
}

// True while the install run is under way. Its prompts, its file writing and its wait
// for the configuration command dispatch messages, and messages that other threads send
// reach the dialog even then: none of them may start anything.
static bool g_running;

// IDOK installs only from the page that offers it: the license page of an update or
// the destination page, and only while the button is enabled.
static bool OffersInstall(HWND hwnd) {
    bool page = g_state.page == PAGE_DESTINATION || (g_state.page == PAGE_LICENSE && !g_state.freshInstall);
    return page && IsWindowEnabled(GetDlgItem(hwnd, IDOK));
}

static void OnCommand(HWND hwnd, UINT id, UINT code) {
    if (g_running) return;
    switch (id) {
        case IDOK:
            if (!OffersInstall(hwnd) && !Unattended()) break;
            g_running = true;
            RunInstall(hwnd);
            g_running = false;
            // /P closes itself at the end, done or failed, and launches nothing.
            if (Unattended()) EndDialog(hwnd, 0);
            break;
        case IDCANCEL:
            // Esc and Alt+F4 arrive as IDCANCEL even while the button is disabled.
            if (g_state.page == PAGE_INSTALLING) break;
            if (g_state.installComplete) LaunchIfRequested(hwnd);
            EndDialog(hwnd, 0);
            break;
        case IDC_BACK:
            if (g_state.page != PAGE_DESTINATION) break;  // hidden elsewhere, but a click can be posted
            CheckDlgButton(hwnd, IDC_ACCEPT, BST_UNCHECKED);
            OnAcceptToggled(hwnd);
            break;
        case IDC_BROWSE:
            if (g_state.page == PAGE_DESTINATION) BrowseForFolder(hwnd);
            break;
        case IDC_ACCEPT:
            if (code == BN_CLICKED) OnAcceptToggled(hwnd);
            break;
        case IDC_PATH:
            ValidateInstallPath(hwnd);
            break;
    }
}

INT_PTR CALLBACK WizardDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitWizardDialog(hwnd, reinterpret_cast<HINSTANCE>(lParam));
            return TRUE;
        case WM_COMMAND:
            OnCommand(hwnd, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_CTLCOLORSTATIC:
            switch (GetDlgCtrlID(reinterpret_cast<HWND>(lParam))) {
                case IDC_HEADER:
                case IDC_TITLE:
                case IDC_SUBTITLE:
                case IDC_ICON:
                case IDC_TEXT_VIEW:
                    SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
                    return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
            }
            break;
    }
    return 0;
}
