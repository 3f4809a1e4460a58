// The install benchmark's timed runs: starts a program, watches its windows and drives the
// wizard as a user would, and prints when each thing happened as key=value lines (times
// in milliseconds since just before CreateProcessW, from QueryPerformanceCounter). Unlike
// the steps, these poll every millisecond and take no step list, so that the figures are
// the installer's and not the driver's.
//
//   preview-driver.exe --timed-install SETUP.EXE DEST DONE_TITLE FAILED_TITLE
//       first_window_ms and its .class and .title (the first visible window of any kind),
//       decode_window_ms, decode_window_gone_ms (when the installer shows a window titled
//       with its own file name, with or without ".exe", before the wizard), wizard_ms, click_ms (Install posted),
//       done_ms, the installer's memory counters at the done page (mem.*), exit_ms, exit
//   preview-driver.exe --timed-silent SETUP.EXE DEST
//       exit_ms and exit of SETUP.EXE /S /D="DEST" (an installer that reads the switches)
//   preview-driver.exe --first-window EXE
//       first_window_ms (the first visible top-level window), exit_ms, exit
//
// A failure prints error=REASON and ends the program it started; the exit code is then 2.
// Clicks are posted, never sent: a dialog busy installing answers no sent message until
// it pumps again, and the driver must keep its clock running meanwhile.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <wchar.h>

#include "timed_run.h"
#include "ui/ids.h"

namespace {

LARGE_INTEGER g_start, g_frequency;
HANDLE g_process;
DWORD g_pid;
const DWORD WAIT_LIMIT_MS = 600000;  // the large payload's install takes minutes at worst
const DWORD POLL_MS = 1;
// Each look at another process's window is a request to the Wine server, which the
// installer needs for every file it writes: during the install the driver looks less often.
const DWORD INSTALL_POLL_MS = 5;

double Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * double(now.QuadPart - g_start.QuadPart) / double(g_frequency.QuadPart);
}

void PrintTime(const char* key, double ms) {
    printf("%s=%.1f\n", key, ms);
    fflush(stdout);
}

// The output goes to a file or pipe the bench reads: UTF-8, one fact a line.
void PrintText(const char* key, const wchar_t* text) {
    char utf8[1024];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    for (char* c = utf8; *c; ++c)
        if (*c == '\r' || *c == '\n') *c = ' ';
    printf("%s=%s\n", key, utf8);
    fflush(stdout);
}

bool Running() {
    return WaitForSingleObject(g_process, 0) == WAIT_TIMEOUT;
}

int Fail(const char* reason) {
    printf("error=%s\n", reason);
    fflush(stdout);
    if (Running()) {
        TerminateProcess(g_process, 255);
        WaitForSingleObject(g_process, 5000);
    }
    return 2;
}

// The program, quoted, then switches (may be empty).
bool Start(const wchar_t* exe, const wchar_t* switches = L"") {
    wchar_t commandLine[2 * MAX_PATH + 16];
    _snwprintf(commandLine, 2 * MAX_PATH + 16, L"\"%s\"%s", exe, switches);
    commandLine[2 * MAX_PATH + 15] = 0;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    QueryPerformanceFrequency(&g_frequency);
    QueryPerformanceCounter(&g_start);
    if (!CreateProcessW(exe, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) return false;
    CloseHandle(info.hThread);
    g_process = info.hProcess;
    g_pid = info.dwProcessId;
    return true;
}

// ---- Windows of the started process ------------------------------------------------

bool IsOurs(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid == g_pid;
}

bool HasClass(HWND hwnd, const wchar_t* name) {
    wchar_t buffer[64] = L"";
    GetClassNameW(hwnd, buffer, 64);
    return lstrcmpiW(buffer, name) == 0;
}

// Text read from the window manager's copy, without a message: a busy dialog still answers.
void TextOf(HWND hwnd, wchar_t* out, int room) {
    out[0] = 0;
    if (hwnd) InternalGetWindowText(hwnd, out, room);
}

// A message box: a dialog whose text is a static control with id 0xFFFF.
bool IsMessageBox(HWND hwnd) {
    HWND text = GetDlgItem(hwnd, 0xFFFF);
    return HasClass(hwnd, L"#32770") && text && HasClass(text, L"Static");
}

bool IsWizard(HWND hwnd) {
    return HasClass(hwnd, L"#32770") && !IsMessageBox(hwnd) && GetDlgItem(hwnd, IDOK) && GetDlgItem(hwnd, IDCANCEL);
}

// "setup" for "setup.exe": the caption may leave the extension out.
bool SameStem(const wchar_t* caption, const wchar_t* fileName) {
    int length = lstrlenW(caption);
    return length > 0 && lstrlenW(fileName) == length + 4 &&
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, caption, length, fileName, length) == CSTR_EQUAL &&
           lstrcmpiW(fileName + length, L".exe") == 0;
}

struct Scan {
    HWND wizard, msgbox, titled, any;
    const wchar_t* title;  // the caption of the decode window, or null
};

BOOL CALLBACK ScanWindow(HWND hwnd, LPARAM lp) {
    Scan* scan = reinterpret_cast<Scan*>(lp);
    if (!IsOurs(hwnd) || !IsWindowVisible(hwnd)) return TRUE;
    if (!scan->any) scan->any = hwnd;
    if (IsWizard(hwnd)) {
        scan->wizard = hwnd;
    } else if (IsMessageBox(hwnd)) {
        scan->msgbox = hwnd;
    } else if (scan->title) {
        wchar_t caption[MAX_PATH];
        TextOf(hwnd, caption, MAX_PATH);
        if (lstrcmpiW(caption, scan->title) == 0 || SameStem(caption, scan->title)) scan->titled = hwnd;
    }
    return TRUE;
}

Scan ScanWindows(const wchar_t* title) {
    Scan scan = {NULL, NULL, NULL, NULL, title};
    EnumWindows(ScanWindow, reinterpret_cast<LPARAM>(&scan));
    return scan;
}

int FailWithMessageBox(HWND box) {
    wchar_t text[512];
    TextOf(GetDlgItem(box, 0xFFFF), text, 512);
    PrintText("msgbox", text);
    return Fail("a message box appeared");
}

bool ControlVisible(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowVisible(control);
}

bool ControlEnabled(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control && IsWindowVisible(control) && IsWindowEnabled(control);
}

// Waits until the control shows (and is enabled, when asked); false on exit or timeout.
bool WaitControl(HWND dialog, int id, bool enabled) {
    DWORD deadline = GetTickCount() + WAIT_LIMIT_MS;
    while (!(enabled ? ControlEnabled(dialog, id) : ControlVisible(dialog, id))) {
        if (!Running() || GetTickCount() - deadline < 0x80000000u) return false;
        Sleep(POLL_MS);
    }
    return true;
}

void Click(HWND dialog, int id) {
    PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool Checked(HWND dialog, int id, bool* checked) {
    DWORD_PTR state = 0;
    if (!SendMessageTimeoutW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, SMTO_NORMAL, 5000, &state)) return false;
    *checked = state == BST_CHECKED;
    return true;
}

// ---- The install ------------------------------------------------------------------

void PrintMemory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(g_process, &counters, sizeof counters)) return;
    printf("mem.peak_working_set=%lu\nmem.working_set=%lu\nmem.peak_pagefile=%lu\nmem.pagefile=%lu\n",
           static_cast<unsigned long>(counters.PeakWorkingSetSize), static_cast<unsigned long>(counters.WorkingSetSize),
           static_cast<unsigned long>(counters.PeakPagefileUsage), static_cast<unsigned long>(counters.PagefileUsage));
    fflush(stdout);
}

int WaitExit() {
    if (WaitForSingleObject(g_process, 60000) != WAIT_OBJECT_0) return Fail("the program did not end");
    PrintTime("exit_ms", Now());
    DWORD code = 0;
    GetExitCodeProcess(g_process, &code);
    printf("exit=%lu\n", code);
    return 0;
}

// Start to wizard, noting the decode window on the way.
HWND WaitWizard(const wchar_t* fileName) {
    HWND decodeWindow = NULL, firstWindow = NULL;
    bool decodeGone = false;
    DWORD deadline = GetTickCount() + WAIT_LIMIT_MS;
    for (;;) {
        Scan scan = ScanWindows(fileName);
        double now = Now();
        if (scan.any && !firstWindow) {  // whatever shows first, should it not be the window looked for
            firstWindow = scan.any;
            PrintTime("first_window_ms", now);
            wchar_t text[MAX_PATH];
            GetClassNameW(firstWindow, text, MAX_PATH);
            PrintText("first_window.class", text);
            TextOf(firstWindow, text, MAX_PATH);
            PrintText("first_window.title", text);
        }
        if (scan.titled && !decodeWindow) {
            decodeWindow = scan.titled;
            PrintTime("decode_window_ms", now);
        }
        if (decodeWindow && !decodeGone && (!IsWindow(decodeWindow) || !IsWindowVisible(decodeWindow))) {
            decodeGone = true;
            PrintTime("decode_window_gone_ms", now);
        }
        if (scan.msgbox) {
            FailWithMessageBox(scan.msgbox);
            return NULL;
        }
        if (scan.wizard) {
            PrintTime("wizard_ms", now);
            return scan.wizard;
        }
        if (!Running()) {
            Fail("the installer ended before its wizard showed");
            return NULL;
        }
        if (GetTickCount() - deadline < 0x80000000u) {
            Fail("no wizard in time");
            return NULL;
        }
        Sleep(POLL_MS);
    }
}

// Install click to the done page: the header's title becomes the done title, or the launch
// box shows, whichever is seen first.
int WaitDone(HWND wizard, const wchar_t* doneTitle, const wchar_t* failedTitle) {
    HWND title = GetDlgItem(wizard, IDC_TITLE);
    DWORD deadline = GetTickCount() + WAIT_LIMIT_MS;
    unsigned polls = 0;
    for (;;) {
        wchar_t text[256];
        TextOf(title, text, 256);
        double now = Now();
        if (lstrcmpW(text, doneTitle) == 0 || ControlVisible(wizard, IDC_LAUNCH)) {
            PrintTime("done_ms", now);
            return 0;
        }
        if (lstrcmpW(text, failedTitle) == 0) return Fail("the install failed");
        if (++polls % 10 == 0) {
            Scan scan = ScanWindows(NULL);
            if (scan.msgbox) return FailWithMessageBox(scan.msgbox);
        }
        if (!Running()) return Fail("the installer ended during the install");
        if (GetTickCount() - deadline < 0x80000000u) return Fail("no done page in time");
        Sleep(INSTALL_POLL_MS);
    }
}

int Install(const wchar_t* setup, const wchar_t* dest, const wchar_t* doneTitle, const wchar_t* failedTitle) {
    const wchar_t* fileName = setup;
    for (const wchar_t* c = setup; *c; ++c)
        if (*c == L'\\' || *c == L'/') fileName = c + 1;
    if (!Start(setup)) return Fail("cannot start the installer");
    printf("pid=%lu\n", g_pid);
    HWND wizard = WaitWizard(fileName);
    if (!wizard) return 2;

    // An update (dest "-") installs from its license page, accepted already, into the
    // earlier installation's folder.
    bool update = lstrcmpW(dest, L"-") == 0;
    // License page: accepting it moves on to the destination page.
    if (!update && ControlVisible(wizard, IDC_ACCEPT)) {
        if (!WaitControl(wizard, IDC_ACCEPT, true)) return Fail("the accept box stayed disabled");
        Click(wizard, IDC_ACCEPT);
    }
    if (!update && !WaitControl(wizard, IDC_PATH, false)) return Fail("no destination page");
    DWORD_PTR ignored;
    if (!update && !SendMessageTimeoutW(GetDlgItem(wizard, IDC_PATH), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(dest),
                                        SMTO_NORMAL, 5000, &ignored))
        return Fail("cannot set the destination");
    if (!WaitControl(wizard, IDOK, true)) return Fail("Install stayed disabled");
    PrintTime("click_ms", Now());
    Click(wizard, IDOK);
    if (int failed = WaitDone(wizard, doneTitle, failedTitle)) return failed;
    PrintMemory();

    // Finish without starting the product.
    if (!WaitControl(wizard, IDC_LAUNCH, false)) return Fail("no launch box on the done page");
    bool checked = true;
    if (!Checked(wizard, IDC_LAUNCH, &checked)) return Fail("the done page does not answer");
    if (checked) {
        Click(wizard, IDC_LAUNCH);
        DWORD deadline = GetTickCount() + 5000;
        while (Checked(wizard, IDC_LAUNCH, &checked) && checked) {
            if (GetTickCount() - deadline < 0x80000000u) return Fail("the launch box stayed ticked");
            Sleep(POLL_MS);
        }
    }
    if (!WaitControl(wizard, IDCANCEL, true)) return Fail("Finish stayed disabled");
    Click(wizard, IDCANCEL);
    return WaitExit();
}

// ---- The start of a program ------------------------------------------------------------

int FirstWindow(const wchar_t* exe) {
    if (!Start(exe)) return Fail("cannot start the program");
    DWORD deadline = GetTickCount() + 60000;
    for (;;) {
        Scan scan = ScanWindows(NULL);
        if (scan.any) {
            PrintTime("first_window_ms", Now());
            PostMessageW(scan.any, WM_CLOSE, 0, 0);
            return WaitExit();
        }
        if (!Running()) return Fail("the program ended without a window");
        if (GetTickCount() - deadline < 0x80000000u) return Fail("no window in time");
        Sleep(POLL_MS);
    }
}

// An unattended install, /S /D="DEST", from start to exit. Windows are looked for only
// every SILENT_LOOK_MS: each look is a request to the Wine server, which the install needs
// for every file. One seen means a stub that reads no switches (its wizard waits): ended.
int Silent(const wchar_t* setup, const wchar_t* dest) {
    const DWORD SILENT_LOOK_MS = 250;
    wchar_t switches[MAX_PATH + 16];
    _snwprintf(switches, MAX_PATH + 16, L" /S /D=\"%s\"", dest);
    switches[MAX_PATH + 15] = 0;
    if (!Start(setup, switches)) return Fail("cannot start the installer");
    for (DWORD waited = 0; WaitForSingleObject(g_process, SILENT_LOOK_MS) == WAIT_TIMEOUT; waited += SILENT_LOOK_MS) {
        if (ScanWindows(NULL).any) return Fail("a window showed: the installer does not read /S");
        if (waited > WAIT_LIMIT_MS) return Fail("the installer did not end");
    }
    return WaitExit();
}

}  // namespace

int TimedSilentInstall(const wchar_t* setup, const wchar_t* dest) {
    return Silent(setup, dest);
}

int TimedInstall(const wchar_t* setup, const wchar_t* dest, const wchar_t* doneTitle, const wchar_t* failedTitle) {
    return Install(setup, dest, doneTitle, failedTitle);
}

int TimeFirstWindow(const wchar_t* exe) {
    return FirstWindow(exe);
}
