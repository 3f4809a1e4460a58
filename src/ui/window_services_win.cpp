// The services the install run uses from the window: page switch, log, prompts and
// the path field's normal form.
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include "package/strings.h"
#include "runtime/memory.h"
#include "runtime/state.h"
#include "runtime/wide.h"
#include "ui/path_rules.h"
#include "ui/window_services.h"

static const wchar_t* Ui(UINT slot) {
    return AsWide(GetUiString(slot));
}
static const char16_t* ProductName() {
    return GetSetting(SETTING_PRODUCT_NAME);
}

static void ShowControl(HWND hwnd, int id, int showCommand) {
    ShowWindow(GetDlgItem(hwnd, id), showCommand);
}

static void SetHeaderTexts(HWND hwnd, UINT titleSlot, UINT subtitleSlot) {
    SetDlgItemTextW(hwnd, IDC_TITLE, Ui(titleSlot));
    char16_t subtitle[SUBTITLE_ROOM];
    FormatSlotText(subtitle, SUBTITLE_ROOM, GetUiString(subtitleSlot), ProductName());
    SetDlgItemTextW(hwnd, IDC_SUBTITLE, AsWide(subtitle));
}

// Each page's changes as data: its two header slots, then the controls it shows
// (SHOWN) or hides, in order, up to a 0. The text view's id does not fit the six bits
// of an entry and stands in the lists as VIEW.
enum : unsigned char { SHOWN = 0x80, VIEW = 0x3F, ID_BITS = 0x3F };
static_assert(IDC_TEXT_FRAME < VIEW && IDC_PROGRESS < VIEW, "control ids must fit the page lists");

static const unsigned char PAGE_CHANGES[] = {
    // PAGE_LICENSE
    S_LICENSE_TITLE, S_LICENSE_SUBTITLE, SHOWN | IDC_ACCEPT, SHOWN | VIEW, SHOWN | IDC_TEXT_FRAME, IDC_BACK, IDC_PATH,
    IDC_DESKTOP_SHORTCUT, IDC_BROWSE, 0,
    // PAGE_DESTINATION
    S_DEST_TITLE, S_DEST_SUBTITLE, IDC_ACCEPT, VIEW, IDC_TEXT_FRAME, SHOWN | IDC_BACK, SHOWN | IDC_PATH,
    SHOWN | IDC_DESKTOP_SHORTCUT, SHOWN | IDC_BROWSE, 0,
    // PAGE_INSTALLING; then IDCANCEL is disabled
    S_INSTALLING_TITLE, S_INSTALLING_SUBTITLE, IDC_ACCEPT, IDC_BACK, IDC_PATH, IDC_DESKTOP_SHORTCUT, IDC_BROWSE,
    SHOWN | VIEW, SHOWN | IDC_TEXT_FRAME, SHOWN | IDC_PROGRESS, IDOK, 0,
    // PAGE_DONE; then the Finish button and the launch box
    S_DONE_TITLE, S_FINISH_SUBTITLE, VIEW, IDC_TEXT_FRAME, IDC_PROGRESS, 0,
    // PAGE_FAILED; then the progress bar's error state and the Finish button
    S_FAILED_TITLE, S_FINISH_SUBTITLE, 0};

void SetPage(HWND hwnd, int page) {
    if (page < PAGE_LICENSE || page > PAGE_FAILED) return;
    FlushLog();
    g_state.page = page;
    const unsigned char* change = PAGE_CHANGES;
    for (int skip = page - PAGE_LICENSE; skip; --skip) {
        while (*change++) {
        }
    }
    HWND cancel = GetDlgItem(hwnd, IDCANCEL);
    // Cancel goes before anything else changes: once IDOK is seen hidden, nothing may
    // still end the run.
    if (page == PAGE_INSTALLING) EnableWindow(cancel, FALSE);
    SetHeaderTexts(hwnd, change[0], change[1]);
    for (change += 2; *change; ++change) {
        int id = *change & ID_BITS;
        ShowControl(hwnd, id == VIEW ? IDC_TEXT_VIEW : id, *change & SHOWN ? SW_SHOW : SW_HIDE);
    }
    if (page <= PAGE_INSTALLING) return;
    if (page == PAGE_FAILED) {
        HWND progress = GetDlgItem(hwnd, IDC_PROGRESS);
        SendMessageW(progress, PBM_SETSTATE, PBST_ERROR, 0);
        SendMessageW(progress, PBM_SETBARCOLOR, 0, RGB(240, 0, 0));
    }
    SetWindowTextW(cancel, Ui(S_FINISH));
    EnableWindow(cancel, TRUE);
    if (page == PAGE_DONE) {
        char16_t caption[LAUNCH_CAPTION_ROOM];
        FormatSlotText(caption, LAUNCH_CAPTION_ROOM, GetUiString(S_LAUNCH), ProductName());
        SetDlgItemTextW(hwnd, IDC_LAUNCH, AsWide(caption));
        CheckDlgButton(hwnd, IDC_LAUNCH, BST_CHECKED);
        ShowControl(hwnd, IDC_LAUNCH, SW_SHOW);
    }
}

// Formats into room units, cut and always terminated: the terminator is forced because
// not every system's formatter writes one when it cuts the text.
static void FormatBounded(wchar_t* out, int room, const wchar_t* format, va_list args) {
    wvnsprintfW(out, room, format, args);
    out[room - 1] = 0;
}

// The log batch: appending to a rich edit repaints it, and one append per file made
// the install run at a fraction of disk speed. Static, so it costs no file bytes.
// An append also costs time in proportion to the text already shown (Wine's rich edit
// updates its scroll bar so: about 25 ms per append at 8,000 lines), and to its own
// text, so the batches come at most every LOG_FLUSH_MS, and at least LOG_COST_FACTOR
// times as long apart as the last append and its paint took, and each holds up to about
// 1,500 lines of a deep folder: appends of a few lines each would cost far more. (The
// window answers nothing while one runs, but a quarter of the room made an install of
// 8,050 files take 8.0 s instead of 5.1 s.)
enum : UINT { LOG_BATCH_ROOM = 131072, LOG_FLUSH_MS = 40, LOG_COST_FACTOR = 24 };
// How often KeepResponsive looks at the queue and paints: well within the time after
// which the system judges a window hung, and rarely enough to cost little.
enum : DWORD { BREATH_MS = 100 };
static_assert(LOG_BATCH_ROOM >= 2 * LOG_PIECE_ROOM, "a batch holds more than one piece");
static wchar_t g_logBatch[LOG_BATCH_ROOM];
static UINT g_logBatchLength;
static DWORD g_lastFlush;   // GetTickCount of the last batch
static DWORD g_flushCost;   // LOG_COST_FACTOR times what the last append and its paint took
static DWORD g_lastBreath;  // GetTickCount of the last KeepResponsive that did its work

static bool LogBatchDue(DWORD now) {
    DWORD wait = g_flushCost > LOG_FLUSH_MS ? g_flushCost : DWORD{LOG_FLUSH_MS};
    return now - g_lastFlush >= wait;
}

void FlushLog() {
    g_lastFlush = GetTickCount();
    if (!g_logBatchLength) return;
    g_logBatch[g_logBatchLength] = 0;
    g_logBatchLength = 0;
    HWND view = static_cast<HWND>(g_state.textView);
    SetFocus(view);
    SendMessageW(view, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    SendMessageW(view, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(g_logBatch));
    UpdateWindow(view);  // painted now, so that the cost below is the whole of it
    g_flushCost = (GetTickCount() - g_lastFlush) * LOG_COST_FACTOR;
}

// Each piece goes to the log file as it arises, in UTF-8, so that a run that dies leaves
// the lines so far.
static void WriteRunLog(const wchar_t* piece) {
    if (!g_state.runLog) return;
    char bytes[3 * LOG_PIECE_ROOM];
    int n = WideCharToMultiByte(CP_UTF8, 0, piece, -1, bytes, sizeof bytes, nullptr, nullptr) - 1;
    if (n <= 0) return;
    DWORD written;
    WriteFile(g_state.runLog, bytes, n, &written, nullptr);
}

void EndRun(UINT code) {
    // Only a run that reached the done page ends the log in mid-line, after "End".
    AppendLog(L"\r\nExit code: %u\r\n" + (g_state.page != PAGE_DONE) * 2, code);
    ExitProcess(code);
}

void AppendLog(const wchar_t* format, ...) {
    wchar_t piece[LOG_PIECE_ROOM];
    va_list args;
    va_start(args, format);
    FormatBounded(piece, LOG_PIECE_ROOM, format, args);
    va_end(args);
    WriteRunLog(piece);
    if (g_logBatchLength + LOG_PIECE_ROOM > LOG_BATCH_ROOM) FlushLog();
    g_logBatchLength +=
        CopyText(AsUtf16(g_logBatch + g_logBatchLength), LOG_BATCH_ROOM - g_logBatchLength, AsUtf16(piece));
    FlushLogWhenDue();
}

void FlushLogWhenDue() {
    if (LogBatchDue(GetTickCount())) FlushLog();
}

void DropQueuedInput() {
    static const UINT RANGES[][2] = {{WM_KEYFIRST, WM_KEYLAST},
                                     {WM_MOUSEFIRST, WM_MOUSELAST},
                                     {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK},
                                     {WM_COMMAND, WM_SYSCOMMAND},
                                     {BM_CLICK, BM_CLICK}};
    MSG message;
    for (const auto& range : RANGES) {
        while (PeekMessageW(&message, nullptr, range[0], range[1], PM_REMOVE)) {
        }
    }
}

void KeepResponsive() {
    DWORD now = GetTickCount();
    if (now - g_lastBreath < BREATH_MS) return;
    g_lastBreath = now;
    if (LogBatchDue(now)) FlushLog();
    // Looking at the queue is what tells the system that the thread is alive; it also
    // delivers messages that other threads send, which the dialog procedure turns away
    // while the run is under way. Only paint messages are taken out of the queue.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&message);
}

// With nobody at the screen, a message goes to the log instead, answered as Cancel: a
// running copy that would not close ends the run, an existing folder (Yes or No) is used.
static int ShowBox(HWND owner, const char16_t* caption, UINT type, const wchar_t* format, va_list args) {
    FlushLog();
    wchar_t text[PROMPT_ROOM];
    FormatBounded(text, PROMPT_ROOM, format, args);
    if (Unattended()) {
        AppendLog(L"%s\r\n", text);
        return IDCANCEL;
    }
    return MessageBoxW(owner, text, AsWide(caption), type | g_state.boxFlags);
}

int ShowPrompt(HWND owner, UINT type, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int answer = ShowBox(owner, ProductName(), type, format, args);
    va_end(args);
    return answer;
}

void ShowError(HWND owner, const wchar_t* format, ...) {
    char16_t title[WINDOW_TITLE_ROOM];
    FormatWindowTitle(title);
    va_list args;
    va_start(args, format);
    ShowBox(owner, title, MB_OK | MB_ICONERROR, format, args);
    va_end(args);
}

static void DispatchPendingMessages() {
    MSG message;
    while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void WaitWithMessagePump(HANDLE handle) {
    do DispatchPendingMessages();
    while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1);
    DispatchPendingMessages();
}

void RunBeside(LPTHREAD_START_ROUTINE work, void* parameter) {
    HANDLE thread = CreateThread(NULL, 0, work, parameter, 0, NULL);
    if (!thread) {
        work(parameter);
        return;
    }
    WaitWithMessagePump(thread);
    CloseHandle(thread);
}

void UseReadingOrder() {
    uint16_t primary = g_state.languages[g_state.languageIndex].langId & 0x3FF;
    if (primary != LANG_HEBREW && primary != LANG_ARABIC) return;
    SetProcessDefaultLayout(LAYOUT_RTL);
    g_state.boxFlags = MB_RTLREADING | MB_RIGHT;
}

UINT ReadInstallPath(HWND hwnd, wchar_t* buffer, UINT capacity) {
    UINT n = hwnd ? GetDlgItemTextW(hwnd, IDC_PATH, buffer, capacity)
                  : CopyText(AsUtf16(buffer), capacity, g_state.switches.destination);
    if (!n) return 0;
    return NormalizeInstallPath(AsUtf16(buffer), n, capacity);
}
