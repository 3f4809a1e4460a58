// The end-to-end test driver: starts an installer, acts on its real windows step by step
// and prints what it finds as key=value lines on stdout, one fact a line.
//
//   preview-driver.exe [--timeout MS] [--cwd DIR] [--args TEXT] [--tree] SETUP.EXE STEP...
//   preview-driver.exe --dump-resources FILE         manifest, icon group, version block
//   preview-driver.exe --window CLASS TITLE          a top-level window as FindWindowW finds it
//   preview-driver.exe --send CLASS TITLE MSG W L    ... and a message sent to it ("-": null)
//   preview-driver.exe --mutex NAME                  whether a named mutex exists
//   preview-driver.exe --move FROM TO                MoveFileW, as another program would rename
//   preview-driver.exe --timed-install ... | --timed-silent ... | --first-window EXE
//                                                    the benchmark's runs (timed_run.cpp;
//                                                    DEST "-" installs an update)
//
// marrowby preview ships it beside the stub; the end-to-end tests and the install
// benchmark use it too.
//
// The steps are listed in tests/e2e/README.md. Values escape backslash, CR, LF and tab as
// \\, \r, \n and \t. The run ends with exit=N (the installer's exit code), exit=timeout
// (it did not end in time and was killed) or, after a failed step, error=... and
// exit=killed. The driver's own exit code is 0 when every step passed, 2 when a step
// failed, 3 for a usage or start-up error.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "timed_run.h"
#include "ui/ids.h"

namespace {

// ---- Output ---------------------------------------------------------------------

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const char* text, UINT codePage = CP_UTF8) {
    int n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring out(n - 1, L'\0');
    MultiByteToWideChar(codePage, 0, text, -1, out.data(), n);
    return out;
}

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void Emit(const std::string& key, const std::string& value) {
    std::string line = key + "=" + Escape(value) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}
void Emit(const std::string& key, const std::wstring& value) {
    Emit(key, Utf8(value));
}
void Emit(const std::string& key, long long value) {
    Emit(key, std::to_string(value));
}

std::string Hex(unsigned long long value, int digits = 8) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%0*llX", digits, value);
    return buffer;
}

std::string Rect4(int x, int y, int w, int h) {
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h);
}

// ---- The installer's process and windows -----------------------------------------

HANDLE g_process = nullptr;
HANDLE g_thread = nullptr;  // the installer's main thread, which runs its wizard
bool g_held = false;        // the driver left that thread suspended ("suspend", "hold-installing")
DWORD g_pid = 0;
DWORD g_timeout = 20000;  // every wait, and the final wait for the exit
HWND g_dialog = nullptr;  // the wizard, once found
HWND g_msgbox = nullptr;  // the message box last found
std::string g_failure;

bool Fail(const std::string& reason) {
    g_failure = reason;
    return false;
}

bool ProcessRunning() {
    return WaitForSingleObject(g_process, 0) == WAIT_TIMEOUT;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256] = L"";
    GetClassNameW(hwnd, name, 256);
    return name;
}

struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lp) {
    auto* search = reinterpret_cast<WindowSearch*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search->pid) search->found.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> ProcessWindows() {
    WindowSearch search{g_pid, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

// Control ids as the dialog manager stores them; -1 in an extended template stays 32 bits.
long long ControlId(HWND hwnd) {
    return static_cast<long long>(static_cast<int>(GetDlgCtrlID(hwnd)));
}

HWND ChildById(HWND parent, long long id) {
    for (HWND c : Children(parent))
        if (ControlId(c) == id) return c;
    return nullptr;
}

bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, UINT timeout = 5000) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, timeout, &r)) return false;
    if (result) *result = static_cast<LRESULT>(r);
    return true;
}

// Wine carries the reply of a cross-process WM_GETTEXT through its server pipe in one
// write; past the pipe's 64 KB a signal can cut that write short, and Wine then aborts the
// installer's thread. A long rich edit text is therefore copied inside the installer's own
// memory (EM_GETTEXTEX's pointers are passed as they are) and read back in small pieces.
constexpr LRESULT LONG_TEXT_UNITS = 16384;  // UTF-16 units
constexpr SIZE_T READ_PIECE_BYTES = 16384;  // bytes

bool IsRichEdit(HWND hwnd) {
    std::wstring cls = ClassOf(hwnd);
    return _wcsnicmp(cls.c_str(), L"RichEdit", 8) == 0;
}

bool ReadLongRichText(HWND hwnd, LRESULT length, std::wstring* text) {
    SIZE_T bytes = (static_cast<SIZE_T>(length) + 1) * sizeof(wchar_t);
    auto* remote = static_cast<char*>(
        VirtualAllocEx(g_process, nullptr, sizeof(GETTEXTEX) + bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!remote) return false;
    GETTEXTEX request{};
    request.cb = static_cast<DWORD>(bytes);
    request.flags = GT_USECRLF;
    request.codepage = 1200;  // UTF-16
    char* remoteText = remote + sizeof(GETTEXTEX);
    LRESULT got = 0;
    bool ok = WriteProcessMemory(g_process, remote, &request, sizeof request, nullptr) &&
              Send(hwnd, EM_GETTEXTEX, reinterpret_cast<WPARAM>(remote), reinterpret_cast<LPARAM>(remoteText), &got) &&
              got >= 0 && got <= length;
    std::vector<wchar_t> buffer(ok ? static_cast<size_t>(got) : 0);
    SIZE_T total = buffer.size() * sizeof(wchar_t);
    for (SIZE_T at = 0; ok && at < total; at += READ_PIECE_BYTES) {
        SIZE_T piece = total - at < READ_PIECE_BYTES ? total - at : READ_PIECE_BYTES;
        SIZE_T read = 0;
        ok = ReadProcessMemory(g_process, remoteText + at, reinterpret_cast<char*>(buffer.data()) + at, piece, &read) &&
             read == piece;
    }
    VirtualFreeEx(g_process, remote, 0, MEM_RELEASE);
    if (ok) text->assign(buffer.data(), buffer.size());
    return ok;
}

bool ReadText(HWND hwnd, std::wstring* text) {
    LRESULT length = 0;
    if (!Send(hwnd, WM_GETTEXTLENGTH, 0, 0, &length)) return false;
    if (length > LONG_TEXT_UNITS && g_process && IsRichEdit(hwnd)) return ReadLongRichText(hwnd, length, text);
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 2, L'\0');
    LRESULT got = 0;
    if (!Send(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), &got)) return false;
    *text = std::wstring(buffer.data(), static_cast<size_t>(got));
    return true;
}

bool IsDialogWindow(HWND hwnd) {
    return ClassOf(hwnd) == L"#32770";
}

// A message box: a dialog whose text sits in a static control with id 0xFFFF (the id both
// Windows and Wine give it), with only a few controls besides.
bool IsMessageBox(HWND hwnd) {
    if (!IsDialogWindow(hwnd)) return false;
    std::vector<HWND> children = Children(hwnd);
    if (children.size() > 12) return false;
    for (HWND c : children)
        if (ControlId(c) == 0xFFFF && ClassOf(c) == L"Static") return true;
    return false;
}

bool IsWizard(HWND hwnd) {
    return IsDialogWindow(hwnd) && !IsMessageBox(hwnd) && ChildById(hwnd, IDOK) && ChildById(hwnd, IDCANCEL);
}

// A window the wizard owns that is no message box, such as the folder browser.
HWND g_owned = nullptr;

bool IsOwnedByWizard(HWND hwnd) {
    return g_dialog && hwnd != g_dialog && GetWindow(hwnd, GW_OWNER) == g_dialog && !IsMessageBox(hwnd);
}

// A control by id at any depth: newer dialogs nest their controls in containers.
HWND DescendantById(HWND parent, long long id) {
    for (HWND c : Children(parent)) {
        if (ControlId(c) == id) return c;
        if (HWND inner = DescendantById(c, id)) return inner;
    }
    return nullptr;
}

HWND FindVisible(bool (*test)(HWND)) {
    for (HWND hwnd : ProcessWindows())
        if (IsWindowVisible(hwnd) && test(hwnd)) return hwnd;
    return nullptr;
}

// Polls until done() holds, the process ends or the timeout passes.
template <typename F>
bool WaitFor(F done, DWORD timeout = 0) {
    ULONGLONG deadline = GetTickCount64() + (timeout ? timeout : g_timeout);
    for (;;) {
        if (done()) return true;
        if (!ProcessRunning() || GetTickCount64() >= deadline) return done();
        Sleep(20);
    }
}

bool NeedDialog() {
    if (g_dialog && IsWindow(g_dialog)) return true;
    g_dialog = FindVisible(IsWizard);
    return g_dialog ? true : Fail("no wizard dialog");
}

bool Control(long long id, HWND* out) {
    if (!NeedDialog()) return false;
    *out = ChildById(g_dialog, id);
    return *out ? true : Fail("no control " + std::to_string(id));
}

std::string OwnerKind(HWND hwnd) {
    HWND owner = GetWindow(hwnd, GW_OWNER);
    if (!owner) return "none";
    if (owner == g_dialog || IsWizard(owner)) return "dialog";
    return "other";
}

void EmitMessageBox(HWND box) {
    std::wstring text, caption, buttons;
    bool icon = false;
    LONG textStyle = 0, textExStyle = 0;
    for (HWND c : Children(box)) {
        std::wstring cls = ClassOf(c);
        long long id = ControlId(c);
        if (cls == L"Static" && id == 0xFFFF) {
            ReadText(c, &text);
            textStyle = GetWindowLongW(c, GWL_STYLE);
            textExStyle = GetWindowLongW(c, GWL_EXSTYLE);
        }
        if (cls == L"Static" && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            LRESULT h = 0;
            icon = Send(c, STM_GETICON, 0, 0, &h) && h;
        }
        if (cls == L"Button" && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE)) {
            if (!buttons.empty()) buttons += L",";
            buttons += std::to_wstring(id);
        }
    }
    ReadText(box, &caption);
    Emit("msgbox.text", text);
    Emit("msgbox.caption", caption);
    Emit("msgbox.buttons", buttons);
    Emit("msgbox.icon", icon ? 1 : 0);
    Emit("msgbox.owner", OwnerKind(box));
    // Right to left: the box mirrored (WS_EX_LAYOUTRTL), its text aligned right (SS_RIGHT).
    Emit("msgbox.exstyle", Hex(static_cast<DWORD>(GetWindowLongW(box, GWL_EXSTYLE))));
    Emit("msgbox.text_style", Hex(static_cast<DWORD>(textStyle)));
    Emit("msgbox.text_exstyle", Hex(static_cast<DWORD>(textExStyle)));
}

// ---- Steps ------------------------------------------------------------------------

long long Number(const std::string& text) {
    return strtoll(text.c_str(), nullptr, 0);
}

std::vector<std::string> Split(const std::string& text, size_t parts) {
    // The last part takes the rest, colons included.
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < parts) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) break;
        out.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

int VirtualKey(const std::string& name) {
    static const struct {
        const char* name;
        int vk;
    } keys[] = {{"Escape", VK_ESCAPE}, {"Esc", VK_ESCAPE},  {"Enter", VK_RETURN}, {"Return", VK_RETURN},
                {"Tab", VK_TAB},       {"Space", VK_SPACE}, {"Up", VK_UP},        {"Down", VK_DOWN},
                {"Left", VK_LEFT},     {"Right", VK_RIGHT}, {"Back", VK_BACK},    {"Delete", VK_DELETE},
                {"F4", VK_F4}};
    for (const auto& k : keys)
        if (_stricmp(k.name, name.c_str()) == 0) return k.vk;
    return static_cast<int>(Number(name));
}

// The wizard's control with the keyboard focus, or null. Wine can leave the thread's focus
// on a message box's button after the box is gone, so only live controls count.
HWND FocusedControl() {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(g_dialog, nullptr), &info)) return nullptr;
    HWND focus = info.hwndFocus;
    return focus && IsWindow(focus) && IsChild(g_dialog, focus) ? focus : nullptr;
}

// A stable picture of which controls are shown and enabled: a page switch changes it.
std::string PageSignature() {
    std::string s;
    for (HWND c : Children(g_dialog)) {
        LONG style = GetWindowLongW(c, GWL_STYLE);
        s += (style & WS_VISIBLE) ? 'v' : '-';
        s += (style & WS_DISABLED) ? 'd' : 'e';
    }
    return s;
}

bool SaveBitmap(const std::wstring& path, HWND target) {
    RECT r;
    if (target)
        GetWindowRect(target, &r);
    else
        SetRect(&r, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
    SelectObject(memory, old);

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    std::vector<uint8_t> pixels(stride * h);
    GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(out, &file, sizeof file, &written, nullptr);
    WriteFile(out, &info, sizeof info, &written, nullptr);
    WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr);
    CloseHandle(out);
    return true;
}

void EmitWindows(const std::string& prefix) {
    int n = 0;
    for (HWND hwnd : ProcessWindows()) {
        std::wstring title;
        ReadText(hwnd, &title);
        std::string key = prefix + "." + std::to_string(n++);
        Emit(key + ".class", ClassOf(hwnd));
        Emit(key + ".title", title);
        Emit(key + ".visible", IsWindowVisible(hwnd) ? 1 : 0);
        Emit(key + ".kind", IsWizard(hwnd) ? "dialog" : IsMessageBox(hwnd) ? "msgbox" : "other");
    }
    Emit(prefix + ".count", n);
}

// One step as written: NAME[:ARG[:REST]].
struct Step {
    std::string name;
    std::string arg;   // the first argument: a control id, a number, a key's name
    std::string rest;  // what follows the second colon, colons included
    std::string text;  // what follows the first colon, colons included: a path, a mark's name
    long long number;  // arg as a number
    size_t args;       // how many arguments were given, at most 2 (rest takes the others)
};

// The decode window: a dialog-class window of the installer with a progress bar and no
// buttons, shown while a slow package decodes.
bool IsDecodeWindow(HWND hwnd) {
    if (!IsDialogWindow(hwnd) || ChildById(hwnd, IDOK) || ChildById(hwnd, IDCANCEL)) return false;
    for (HWND c : Children(hwnd))
        if (ClassOf(c) == L"msctls_progress32") return true;
    return false;
}

bool StepWaitDecodeWindow(const Step&) {
    HWND window = nullptr;
    if (!WaitFor([&] { return (window = FindVisible(IsDecodeWindow)) != nullptr; })) return Fail("no decode window");
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    Emit("decode.title", title);
    // (Wine answers no WM_GETICON from another process, so the icon is not read here.)
    LRESULT position = 0;
    for (HWND c : Children(window))
        if (ClassOf(c) == L"msctls_progress32") Send(c, PBM_GETRANGE, FALSE, 0, &position);
    Emit("decode.range", static_cast<long long>(position));
    Emit("decode.owner", GetWindow(window, GW_OWNER) ? 1 : 0);
    return true;
}

// Until the wizard or a message box shows: whether a decode window was seen on the way.
bool StepWatchDecode(const Step&) {
    bool seen = false;
    bool ended = WaitFor([&] {
        seen = seen || FindVisible(IsDecodeWindow);
        return FindVisible(IsWizard) || FindVisible(IsMessageBox);
    });
    Emit("decode.seen", seen ? 1 : 0);
    return ended || Fail("neither the wizard nor a message box");
}

// Whether a decode window is there now, shown or not.
bool StepDecodeWindow(const Step&) {
    bool found = false;
    for (HWND hwnd : ProcessWindows()) found = found || IsDecodeWindow(hwnd);
    Emit("decode.open", found ? 1 : 0);
    return true;
}

bool StepWaitDialog(const Step&) {
    if (!WaitFor([] { return (g_dialog = FindVisible(IsWizard)) != nullptr; })) return Fail("no wizard dialog");
    Emit("dialog", 1);
    return true;
}

bool StepWaitMessageBox(const Step&) {
    if (!WaitFor([] { return (g_msgbox = FindVisible(IsMessageBox)) != nullptr; })) return Fail("no message box");
    EmitMessageBox(g_msgbox);
    return true;
}

// Not an error when none comes within MS.
bool StepWatchMessageBox(const Step& s) {
    if (WaitFor([] { return (g_msgbox = FindVisible(IsMessageBox)) != nullptr; }, static_cast<DWORD>(s.number))) {
        EmitMessageBox(g_msgbox);
    } else {
        Emit("msgbox", "none");
    }
    return true;
}

bool StepWaitAny(const Step&) {
    HWND found = nullptr;
    WaitFor([&] {
        found = FindVisible(IsMessageBox);
        if (!found) found = FindVisible(IsWizard);
        return found != nullptr;
    });
    if (!found) {
        if (ProcessRunning()) return Fail("neither a dialog nor a message box");
        Emit("window", "exited");
    } else if (IsMessageBox(found)) {
        g_msgbox = found;
        Emit("window", "msgbox");
        EmitMessageBox(found);
    } else {
        g_dialog = found;
        Emit("window", "dialog");
    }
    return true;
}

bool StepAnswer(const Step& s) {
    HWND box = (g_msgbox && IsWindow(g_msgbox)) ? g_msgbox : FindVisible(IsMessageBox);
    if (!box) return Fail("no message box to answer");
    HWND button = ChildById(box, s.number);
    if (button)
        PostMessageW(button, BM_CLICK, 0, 0);
    else
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(s.number, BN_CLICKED), 0);
    if (!WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); })) return Fail("message box stayed open");
    g_msgbox = nullptr;
    return true;
}

// The wizard's window handle as a number, as programs it starts receive it.
bool StepHandle(const Step&) {
    if (!NeedDialog()) return false;
    Emit("handle", static_cast<long long>(reinterpret_cast<UINT_PTR>(g_dialog)));
    return true;
}

bool StepTitle(const Step&) {
    std::wstring text;
    if (!NeedDialog() || !ReadText(g_dialog, &text)) return Fail("title unreadable");
    Emit("title", text);
    return true;
}

bool EmitControlText(long long id, const std::string& idKey, const std::string& key) {
    HWND c;
    std::wstring text;
    if (!Control(id, &c)) return false;
    if (!ReadText(c, &text)) return Fail("text of " + idKey + " unreadable");
    Emit(key, text);
    return true;
}

bool StepText(const Step& s) {
    return EmitControlText(s.number, s.arg, "text." + s.arg);
}

bool StepLog(const Step&) {
    return EmitControlText(IDC_TEXT_VIEW, std::to_string(IDC_TEXT_VIEW), "log");
}

bool StyleSet(HWND control, LONG bit) {
    return control && (GetWindowLongW(control, GWL_STYLE) & bit) != 0;
}

// enabled:ID and visible:ID print whether the style bit says so.
bool EmitStyleBit(const Step& s, LONG bit, bool whenSet) {
    HWND c;
    if (!Control(s.number, &c)) return false;
    Emit(s.name + "." + s.arg, StyleSet(c, bit) == whenSet ? 1 : 0);
    return true;
}

bool StepEnabled(const Step& s) {
    return EmitStyleBit(s, WS_DISABLED, false);
}

bool StepVisible(const Step& s) {
    return EmitStyleBit(s, WS_VISIBLE, true);
}

bool StepChecked(const Step& s) {
    HWND c;
    LRESULT check = 0;
    if (!Control(s.number, &c)) return false;
    if (!Send(c, BM_GETCHECK, 0, 0, &check)) return Fail("check state of " + s.arg + " unreadable");
    Emit("checked." + s.arg, static_cast<long long>(check));
    return true;
}

bool WaitStyleBit(const Step& s, LONG bit, bool wantSet) {
    HWND c;
    if (!Control(s.number, &c)) return false;
    if (!WaitFor([&] { return StyleSet(c, bit) == wantSet; })) return Fail(s.name + " " + s.arg + " timed out");
    return true;
}

bool StepWaitVisible(const Step& s) {
    return WaitStyleBit(s, WS_VISIBLE, true);
}

bool StepWaitHidden(const Step& s) {
    return WaitStyleBit(s, WS_VISIBLE, false);
}

bool StepWaitEnabled(const Step& s) {
    return WaitStyleBit(s, WS_DISABLED, false);
}

bool StepWaitDisabled(const Step& s) {
    return WaitStyleBit(s, WS_DISABLED, true);
}

bool StepWaitText(const Step& s) {
    HWND c;
    if (!Control(s.number, &c)) return false;
    std::wstring want = Wide(s.rest.c_str()), text;
    if (!WaitFor([&] { return ReadText(c, &text) && text == want; }))
        return Fail("text of " + s.arg + " stayed \"" + Utf8(text) + "\"");
    return true;
}

bool StepClick(const Step& s) {
    HWND c;
    if (!Control(s.number, &c)) return false;
    // A user cannot click what is hidden or disabled; BM_CLICK itself would not care.
    LONG style = GetWindowLongW(c, GWL_STYLE);
    if (!(style & WS_VISIBLE)) return Fail("control " + s.arg + " is hidden");
    if (style & WS_DISABLED) return Fail("control " + s.arg + " is disabled");
    PostMessageW(c, BM_CLICK, 0, 0);
    return true;
}

bool StepCommand(const Step& s) {
    if (!NeedDialog()) return false;
    PostMessageW(g_dialog, WM_COMMAND, MAKEWPARAM(s.number, BN_CLICKED),
                 reinterpret_cast<LPARAM>(ChildById(g_dialog, s.number)));
    return true;
}

bool StepSetText(const Step& s) {
    HWND c;
    if (!Control(s.number, &c)) return false;
    std::wstring text = Wide(s.rest.c_str());
    if (!Send(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), nullptr)) return Fail("settext timed out");
    return true;
}

// Where a key goes: the control with the keyboard focus, as the system would send it, or
// the control the step names (0: the dialog).
bool KeyTarget(const Step& s, HWND* target) {
    if (!NeedDialog()) return false;
    *target = g_dialog;
    if (!s.rest.empty()) return !Number(s.rest) || Control(Number(s.rest), target);
    if (HWND focus = FocusedControl()) *target = focus;
    return true;
}

void PostKey(HWND target, UINT down, UINT up, int vk, LPARAM flags) {
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(target, down, vk, 1 | scan | flags);
    PostMessageW(target, up, vk, 1 | scan | flags | 0xC0000000u);
}

// key:VK[:ID]: a key pressed and released.
bool StepKey(const Step& s) {
    HWND target;
    if (!KeyTarget(s, &target)) return false;
    PostKey(target, WM_KEYDOWN, WM_KEYUP, VirtualKey(s.arg), 0);
    return true;
}

// syskey:VK[:ID]: the key with Alt held, as Alt+F4 arrives (the context bit set).
bool StepSysKey(const Step& s) {
    HWND target;
    if (!KeyTarget(s, &target)) return false;
    PostKey(target, WM_SYSKEYDOWN, WM_SYSKEYUP, VirtualKey(s.arg), LPARAM{1} << 29);
    return true;
}

bool StepFocus(const Step&) {
    if (!NeedDialog()) return false;
    HWND focus = FocusedControl();
    Emit("focus", focus ? ControlId(focus) : 0);
    return true;
}

bool EmitBarValue(const Step& s, long long id, UINT message, const std::string& key) {
    HWND c;
    if (!Control(id, &c)) return false;
    LRESULT value = 0;
    if (!Send(c, message, 0, 0, &value)) return Fail(s.name + " timed out");
    Emit(key, static_cast<long long>(value));
    return true;
}

bool StepProgress(const Step& s) {
    return EmitBarValue(s, IDC_PROGRESS, PBM_GETPOS, "progress");
}

bool StepState(const Step& s) {
    return EmitBarValue(s, s.number, PBM_GETSTATE, "state." + s.arg);
}

// send:ID:MSG[:WPARAM[:LPARAM]], numbers only.
bool StepSend(const Step& s) {
    HWND c;
    if (!Control(s.number, &c)) return false;
    std::vector<std::string> m = Split(s.rest, 3);
    LRESULT value = 0;
    if (!Send(c, static_cast<UINT>(Number(m[0])), m.size() > 1 ? Number(m[1]) : 0, m.size() > 2 ? Number(m[2]) : 0,
              &value))
        return Fail("send timed out");
    Emit("send." + s.arg + "." + m[0], static_cast<long long>(value));
    return true;
}

// post:ID:MSG[:WPARAM[:LPARAM]], numbers only; ID 0 is the dialog. Nothing waits for it.
bool StepPost(const Step& s) {
    HWND c = nullptr;
    if (!NeedDialog() || (s.number && !Control(s.number, &c))) return false;
    std::vector<std::string> m = Split(s.rest, 3);
    PostMessageW(s.number ? c : g_dialog, static_cast<UINT>(Number(m[0])), m.size() > 1 ? Number(m[1]) : 0,
                 m.size() > 2 ? Number(m[2]) : 0);
    return true;
}

bool StepRect(const Step& s) {
    HWND c;
    if (!Control(s.number, &c)) return false;
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, g_dialog, reinterpret_cast<POINT*>(&r), 2);
    Emit("rect." + s.arg, Rect4(r.left, r.top, r.right - r.left, r.bottom - r.top));
    return true;
}

// Samples the bar while the page stays the same. The page to watch is the one shown at
// the first answered sample: a click posted just before may still switch pages, and a busy
// dialog answers nothing until it pumps messages again.
bool StepSampleProgress(const Step& s) {
    HWND bar;
    if (!Control(IDC_PROGRESS, &bar)) return false;
    std::string signature, samples, times, end = "timeout";
    int count = 0;
    ULONGLONG start = GetTickCount64(), deadline = start + static_cast<DWORD>(s.number);
    while (GetTickCount64() < deadline) {
        if (!ProcessRunning()) {
            end = "exit";
            break;
        }
        LRESULT pos = 0;
        // A sample the dialog cannot give within 50 ms is skipped.
        if (Send(bar, PBM_GETPOS, 0, 0, &pos, 50)) {
            std::string now = PageSignature();
            if (count && now != signature) {
                end = "page";
                break;
            }
            signature = now;
            if (count++) samples += ",", times += ",";
            samples += std::to_string(pos);
            times += std::to_string(GetTickCount64() - start);
        }
        Sleep(10);
    }
    Emit("progress.samples", samples);
    Emit("progress.times", times);
    Emit("progress.count", count);
    Emit("progress.end", end);
    return true;
}

// Probes the wizard as the system judges a window hung: WM_NULL sent with SMTO_ABORTIFHUNG
// and a limit of 1 s, every ~100 ms, each answered probe followed by a read of the bar, while
// the page stays the one shown when the step began. Ends when MS pass, the page changes or
// the installer ends.
//
// A loaded machine can leave any program unanswered for a second, so each probe of the
// wizard goes out at the same moment as one of an idle control window (a second driver
// process, "--control-window", in the same Wine session). Only the probes whose control
// answered within half the limit judge the wizard: a slower control says the machine,
// not the wizard, was slow at that moment.
constexpr UINT PROBE_LIMIT_MS = 1000;
constexpr UINT PROBE_CONTROL_LIMIT_MS = PROBE_LIMIT_MS / 2;
constexpr DWORD PROBE_EVERY_MS = 100;
constexpr wchar_t CONTROL_CLASS[] = L"MarrowbyDriverControl";

LRESULT CALLBACK ControlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// --control-window: a hidden top-level window that answers its messages until WM_CLOSE.
int ControlWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ControlWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = CONTROL_CLASS;
    if (!RegisterClassW(&windowClass)) return 3;
    if (!CreateWindowExW(0, CONTROL_CLASS, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, windowClass.hInstance,
                         nullptr))
        return 3;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}

struct WindowOfClass {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindControlWindow(HWND hwnd, LPARAM lp) {
    auto* search = reinterpret_cast<WindowOfClass*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->pid || ClassOf(hwnd) != CONTROL_CLASS) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// The control program: started by Start, its window once it shows, ended by Stop.
struct ControlProgram {
    PROCESS_INFORMATION process{};
    HWND window = nullptr;

    bool Start() {
        wchar_t self[MAX_PATH];
        if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return false;
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --control-window";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return false;
        ULONGLONG deadline = GetTickCount64() + g_timeout;
        while (!window && GetTickCount64() < deadline && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
            WindowOfClass search{process.dwProcessId, nullptr};
            EnumWindows(FindControlWindow, reinterpret_cast<LPARAM>(&search));
            window = search.found;
            if (!window) Sleep(20);
        }
        return window != nullptr;
    }

    void Stop() {
        if (!process.hProcess) return;
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 255);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        process = {};
    }
};

// One WM_NULL probe; false when it was not answered within limitMs. *us is how long it took.
bool TimedProbe(HWND hwnd, UINT limitMs, long long* us) {
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    DWORD_PTR ignored = 0;
    QueryPerformanceCounter(&before);
    bool answered = SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, limitMs, &ignored);
    QueryPerformanceCounter(&after);
    *us = (after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart;
    return answered;
}

// Probes the control on a thread of its own, each time go is set, so that its probe and the
// wizard's are under way at the same moment.
struct ControlProbe {
    HWND window;
    HANDLE go, done;
    bool stop, answered;
    long long us;
};

DWORD WINAPI ControlProbeThread(LPVOID parameter) {
    auto* probe = static_cast<ControlProbe*>(parameter);
    for (;;) {
        WaitForSingleObject(probe->go, INFINITE);
        if (probe->stop) return 0;
        probe->answered = TimedProbe(probe->window, PROBE_LIMIT_MS, &probe->us);
        SetEvent(probe->done);
    }
}

struct ProbeCounts {
    int count = 0, judged = 0, unanswered = 0, controlLate = 0;
    long long worstUs = 0, controlWorstUs = 0;
    ULONGLONG first = 0, last = 0, firstJudged = 0, lastJudged = 0;
};

bool StepProbe(const Step& s) {
    HWND bar;
    if (!Control(IDC_PROGRESS, &bar)) return false;
    ControlProgram control;
    if (!control.Start()) {
        control.Stop();
        return Fail("the control window did not show");
    }
    ControlProbe probe{control.window,
                       CreateEventW(nullptr, FALSE, FALSE, nullptr),
                       CreateEventW(nullptr, FALSE, FALSE, nullptr),
                       false,
                       false,
                       0};
    HANDLE thread = CreateThread(nullptr, 0, ControlProbeThread, &probe, 0, nullptr);
    std::string signature = PageSignature(), positions, late, end = "timeout";
    ProbeCounts n;
    LRESULT lastPosition = 0;
    ULONGLONG deadline = GetTickCount64() + static_cast<DWORD>(s.number);
    while (GetTickCount64() < deadline) {
        if (!ProcessRunning()) {
            end = "exit";
            break;
        }
        if (PageSignature() != signature) {
            end = "page";
            break;
        }
        ULONGLONG at = GetTickCount64();
        SetEvent(probe.go);
        long long us = 0;
        bool answered = TimedProbe(g_dialog, PROBE_LIMIT_MS, &us);
        WaitForSingleObject(probe.done, INFINITE);
        if (!n.count++) n.first = at;
        n.last = at;
        if (probe.answered && probe.us <= PROBE_CONTROL_LIMIT_MS * 1000LL) {
            if (!n.judged++) n.firstJudged = at;
            n.lastJudged = at;
            if (!answered) {
                ++n.unanswered;
                if (!late.empty()) late += ",";
                late += std::to_string(at - n.first) + "@" + std::to_string(lastPosition);
            }
            if (us > n.worstUs) n.worstUs = us;
        } else {
            ++n.controlLate;
        }
        if (probe.us > n.controlWorstUs) n.controlWorstUs = probe.us;
        LRESULT pos = 0;
        if (answered && Send(bar, PBM_GETPOS, 0, 0, &pos, PROBE_LIMIT_MS)) {
            if (!positions.empty()) positions += ",";
            positions += std::to_string(pos);
            lastPosition = pos;
        }
        Sleep(PROBE_EVERY_MS);
    }
    probe.stop = true;
    SetEvent(probe.go);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(probe.go);
    CloseHandle(probe.done);
    control.Stop();
    Emit("probe.count", n.count);
    Emit("probe.judged", n.judged);
    Emit("probe.unanswered", n.unanswered);
    Emit("probe.worst_ms", n.worstUs / 1000);
    Emit("probe.limit_ms", PROBE_LIMIT_MS);
    Emit("probe.span_ms", static_cast<long long>(n.last - n.first));
    Emit("probe.judged_span_ms", static_cast<long long>(n.lastJudged - n.firstJudged));
    Emit("probe.control_late", n.controlLate);
    Emit("probe.control_worst_ms", n.controlWorstUs / 1000);
    Emit("probe.control_limit_ms", PROBE_CONTROL_LIMIT_MS);
    Emit("probe.positions", positions);
    Emit("probe.late", late);
    Emit("probe.end", end);
    return true;
}

bool StepDump(const Step&) {
    if (!NeedDialog()) return false;
    int n = 0;
    for (HWND c : Children(g_dialog)) {
        std::string key = "dump." + std::to_string(n++);
        std::wstring text;
        ReadText(c, &text);
        LONG style = GetWindowLongW(c, GWL_STYLE);
        LRESULT check = 0;
        std::wstring cls = ClassOf(c);
        if (cls == L"Button") Send(c, BM_GETCHECK, 0, 0, &check);
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, g_dialog, reinterpret_cast<POINT*>(&r), 2);
        Emit(key + ".id", ControlId(c));
        Emit(key + ".class", cls);
        Emit(key + ".text", text);
        Emit(key + ".visible", (style & WS_VISIBLE) ? 1 : 0);
        Emit(key + ".enabled", (style & WS_DISABLED) ? 0 : 1);
        Emit(key + ".checked", static_cast<long long>(check));
        Emit(key + ".style", Hex(static_cast<DWORD>(style)));
        Emit(key + ".exstyle", Hex(static_cast<DWORD>(GetWindowLongW(c, GWL_EXSTYLE))));
        Emit(key + ".rect", Rect4(r.left, r.top, r.right - r.left, r.bottom - r.top));
    }
    Emit("dump.count", n);
    Emit("dump.dialog_exstyle", Hex(static_cast<DWORD>(GetWindowLongW(g_dialog, GWL_EXSTYLE))));
    return true;
}

bool StepWindows(const Step&) {
    EmitWindows("windows");
    return true;
}

bool StepCapture(const Step& s) {
    if (!NeedDialog()) return false;
    return SaveBitmap(Wide(s.text.c_str()), g_dialog) ? true : Fail("capture failed");
}

bool StepCaptureScreen(const Step& s) {
    return SaveBitmap(Wide(s.text.c_str()), nullptr) ? true : Fail("capture failed");
}

bool StepWaitOwned(const Step&) {
    if (!NeedDialog()) return false;
    if (!WaitFor([] { return (g_owned = FindVisible(IsOwnedByWizard)) != nullptr; }))
        return Fail("no window owned by the wizard");
    std::wstring title;
    ReadText(g_owned, &title);
    Emit("owned.class", ClassOf(g_owned));
    Emit("owned.title", title);
    return true;
}

bool StepOwnedText(const Step& s) {
    HWND c = g_owned && IsWindow(g_owned) ? DescendantById(g_owned, s.number) : nullptr;
    std::wstring text;
    if (!c) return Fail("no control " + s.arg + " in the owned window");
    if (!ReadText(c, &text)) return Fail("text of " + s.arg + " unreadable");
    Emit("owned.text." + s.arg, text);
    return true;
}

// A button of the owned window, then wait for the window to go.
bool StepOwnedAnswer(const Step& s) {
    HWND owned = g_owned;
    if (!owned || !IsWindow(owned)) return Fail("no owned window");
    PostMessageW(owned, WM_COMMAND, MAKEWPARAM(s.number, BN_CLICKED),
                 reinterpret_cast<LPARAM>(DescendantById(owned, s.number)));
    if (!WaitFor([&] { return !IsWindow(owned) || !IsWindowVisible(owned); })) return Fail("owned window stayed open");
    g_owned = nullptr;
    return true;
}

// As a user's click on the window would.
bool StepActivate(const Step&) {
    if (!NeedDialog()) return false;
    SetForegroundWindow(g_dialog);
    WaitFor([] { return GetForegroundWindow() == g_dialog; }, 1000);
    Emit("activate", GetForegroundWindow() == g_dialog ? 1 : 0);
    return true;
}

// To the screen's bottom-right corner: the other tests' wizards open in its middle, and
// being topmost does not keep a window that another process maps later from covering it.
bool StepCorner(const Step&) {
    if (!NeedDialog()) return false;
    RECT r;
    GetWindowRect(g_dialog, &r);
    int x = GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left);
    int y = GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top);
    bool done = SetWindowPos(g_dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Emit("corner", done ? 1 : 0);
    return true;
}

// Above every ordinary window: tests running side by side share one display, and a
// picture taken from the screen must show the wizard, not another test's window.
bool StepTopmost(const Step&) {
    if (!NeedDialog()) return false;
    bool done = SetWindowPos(g_dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    Emit("topmost", done ? 1 : 0);
    return true;
}

// The wall-clock time, to compare with the times of files.
bool StepTime(const Step&) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG t = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    Emit("time", static_cast<long long>((t - 116444736000000000ULL) / 10000));  // Unix ms
    return true;
}

bool StepSleep(const Step& s) {
    Sleep(static_cast<DWORD>(s.number));
    return true;
}

bool StepTimeout(const Step& s) {
    g_timeout = static_cast<DWORD>(s.number);
    return true;
}

bool StepMark(const Step& s) {
    Emit("mark", s.text);
    return true;
}

// settle: sends the wizard a message that does nothing and waits for the answer. The
// answer comes once the wizard has finished what it was handling, so that a state set after
// a page's controls show (IDOK enabled once the path is judged) is read whole.
bool StepSettle(const Step&) {
    if (!NeedDialog()) return false;
    if (!Send(g_dialog, WM_NULL, 0, 0, nullptr)) return Fail("the wizard did not answer");
    return true;
}

// suspend: stops the installer's thread before Install is clicked, so that the click waits
// in its queue for hold-installing's first slice. Without it the click could run the whole
// of a short install while the driver is still on its way to hold-installing (a busy
// machine may leave the driver unscheduled for longer than the install takes).
bool StepSuspend(const Step&) {
    if (g_held) return true;
    SuspendThread(g_thread);
    g_held = true;
    return true;
}

// hold-installing[:US[:N]]: after Install was clicked, holds the installing page however
// short it is. The wizard runs the install on its own thread, so the thread is let run in
// slices of US microseconds (default 1500) with pauses longer than the wizard's 40 ms
// repaint interval between them: each slice then repaints. Once the installing page is
// up (Install hidden, Cancel disabled) and N slices (default 24) have run on it, the thread
// is left suspended for the steps that follow ("resume" lets it go on). hold=installing,
// or hold=passed when the done or failed page came first (the thread then runs on).
constexpr DWORD HOLD_PAUSE_MS = 45;

void RunSlice(LONGLONG micros) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    ResumeThread(g_thread);
    do {
        Sleep(0);
        QueryPerformanceCounter(&now);
    } while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < micros);
    SuspendThread(g_thread);
    // The suspension takes effect once the thread stops; reading its context waits for it.
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(g_thread, &context);
}

bool StepHoldInstalling(const Step& s) {
    HWND ok, cancel;
    if (!Control(IDOK, &ok) || !Control(IDCANCEL, &cancel)) return false;
    LONGLONG micros = s.args && s.number > 0 ? s.number : 1500;
    int slicesOnPage = s.args > 1 && Number(s.rest) > 0 ? static_cast<int>(Number(s.rest)) : 24;
    if (!g_held) SuspendThread(g_thread);
    g_held = true;
    int onPage = 0, slices = 0;
    ULONGLONG deadline = GetTickCount64() + g_timeout;
    for (;;) {
        if (!ProcessRunning()) return Fail("the installer ended");
        bool hidden = !StyleSet(ok, WS_VISIBLE), cancelDisabled = StyleSet(cancel, WS_DISABLED);
        if (hidden && !cancelDisabled) {
            // The installing page disables Cancel before it hides Install, and the done and
            // failed pages enable it again: the run is over.
            ResumeThread(g_thread);
            g_held = false;
            Emit("hold", "passed");
            Emit("hold.slices", slices);
            return true;
        }
        if (hidden && cancelDisabled && ++onPage > slicesOnPage) break;
        if (GetTickCount64() >= deadline) {
            ResumeThread(g_thread);
            g_held = false;
            return Fail("the installing page did not come");
        }
        RunSlice(micros);
        ++slices;
        Sleep(HOLD_PAUSE_MS);
    }
    Emit("hold", "installing");
    Emit("hold.slices", slices);
    return true;
}

// Lets a thread that hold-installing left suspended run on.
bool StepResume(const Step&) {
    g_held = false;
    while (static_cast<int>(ResumeThread(g_thread)) > 1) {
    }
    return true;
}

bool StepWaitExit(const Step&) {
    if (WaitForSingleObject(g_process, g_timeout) != WAIT_OBJECT_0) return Fail("installer still running");
    return true;
}

// Every step by name, with the number of colon-separated arguments it needs (a last
// argument that is a text may be empty: "settext:8:").
const struct {
    const char* name;
    size_t args;
    bool (*run)(const Step&);
} STEPS[] = {
    {"wait-dialog", 0, StepWaitDialog},
    {"wait-decode-window", 0, StepWaitDecodeWindow},
    {"decode-window", 0, StepDecodeWindow},
    {"watch-decode", 0, StepWatchDecode},
    {"wait-msgbox", 0, StepWaitMessageBox},
    {"watch-msgbox", 1, StepWatchMessageBox},
    {"wait-any", 0, StepWaitAny},
    {"answer", 1, StepAnswer},
    {"handle", 0, StepHandle},
    {"title", 0, StepTitle},
    {"text", 1, StepText},
    {"log", 0, StepLog},
    {"enabled", 1, StepEnabled},
    {"visible", 1, StepVisible},
    {"checked", 1, StepChecked},
    {"wait-visible", 1, StepWaitVisible},
    {"wait-hidden", 1, StepWaitHidden},
    {"wait-enabled", 1, StepWaitEnabled},
    {"wait-disabled", 1, StepWaitDisabled},
    {"wait-text", 2, StepWaitText},
    {"click", 1, StepClick},
    {"command", 1, StepCommand},
    {"settext", 2, StepSetText},
    {"key", 1, StepKey},
    {"syskey", 1, StepSysKey},
    {"focus", 0, StepFocus},
    {"progress", 0, StepProgress},
    {"state", 1, StepState},
    {"send", 2, StepSend},
    {"post", 2, StepPost},
    {"rect", 1, StepRect},
    {"sample-progress", 1, StepSampleProgress},
    {"probe", 1, StepProbe},
    {"dump", 0, StepDump},
    {"windows", 0, StepWindows},
    {"capture", 1, StepCapture},
    {"capture-screen", 1, StepCaptureScreen},
    {"wait-owned", 0, StepWaitOwned},
    {"owned-text", 1, StepOwnedText},
    {"owned-answer", 1, StepOwnedAnswer},
    {"activate", 0, StepActivate},
    {"topmost", 0, StepTopmost},
    {"corner", 0, StepCorner},
    {"time", 0, StepTime},
    {"sleep", 1, StepSleep},
    {"timeout", 1, StepTimeout},
    {"mark", 1, StepMark},
    {"wait-exit", 0, StepWaitExit},
    {"settle", 0, StepSettle},
    {"suspend", 0, StepSuspend},
    {"hold-installing", 0, StepHoldInstalling},
    {"resume", 0, StepResume},
};

bool RunStep(const std::string& written) {
    std::vector<std::string> a = Split(written, 3);
    size_t colon = written.find(':');
    Step step{a[0],
              a.size() > 1 ? a[1] : "",
              a.size() > 2 ? a[2] : "",
              colon == std::string::npos ? "" : written.substr(colon + 1),
              a.size() > 1 ? Number(a[1]) : 0,
              a.size() - 1};
    for (const auto& kind : STEPS) {
        if (step.name != kind.name) continue;
        if (step.args < kind.args) return Fail("needs " + std::to_string(kind.args) + " argument(s)");
        return kind.run(step);
    }
    return Fail("unknown step");
}

// "?STEP" runs STEP only while the wizard is open, so that one list of steps serves
// installers that open it and installers that end before it.
bool RunOptionalStep(const std::string& step) {
    if (step.size() > 1 && step[0] == '?') {
        if (!(g_dialog && IsWindow(g_dialog)) && !(g_dialog = FindVisible(IsWizard))) {
            Emit("skipped", step.substr(1));
            return true;
        }
        return RunStep(step.substr(1));
    }
    return RunStep(step);
}

// ---- Resource dumps ---------------------------------------------------------------

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    const uint8_t* base;
    bool ok = true;
    uint16_t U16() {
        if (end - p < 2) return ok = false, 0;
        uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t lo = U16();
        return lo | static_cast<uint32_t>(U16()) << 16;
    }
    uint8_t U8() {
        if (end - p < 1) return ok = false, 0;
        return *p++;
    }
    std::wstring Sz() {
        std::wstring s;
        for (uint16_t c; ok && (c = U16()) != 0;) s += static_cast<wchar_t>(c);
        return s;
    }
    void Align4() {
        while ((p - base) % 4 && p < end) ++p;
    }
};

bool LoadResource(HMODULE module, LPCWSTR name, LPCWSTR type, const uint8_t** data, DWORD* size) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return false;
    HGLOBAL loaded = ::LoadResource(module, found);
    *data = static_cast<const uint8_t*>(LockResource(loaded));
    *size = SizeofResource(module, found);
    return *data != nullptr;
}

// One node of a version block: wLength, wValueLength, wType, key, padding, value, children.
void DumpVersionNode(const uint8_t* p, const uint8_t* end, const uint8_t* base, const std::string& path) {
    Reader r{p, end, base};
    uint16_t length = r.U16(), valueLength = r.U16(), type = r.U16();
    const uint8_t* nodeEnd = p + length <= end ? p + length : end;
    r.end = nodeEnd;
    std::string key = Utf8(r.Sz());
    r.Align4();
    std::string here = path.empty() ? key : path + "." + key;
    const uint8_t* value = r.p;
    size_t valueBytes = type == 1 ? valueLength * 2u : valueLength;
    if (valueBytes > static_cast<size_t>(nodeEnd - value)) valueBytes = nodeEnd - value;
    if (path.empty() && valueBytes >= 52) {
        Reader f{value, value + valueBytes, base};
        f.U32();  // signature
        f.U32();  // struct version
        uint32_t fvMs = f.U32(), fvLs = f.U32(), pvMs = f.U32(), pvLs = f.U32();
        auto quad = [](uint32_t ms, uint32_t ls) {
            return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
                   std::to_string(ls & 0xFFFF);
        };
        Emit("version.fileversion", quad(fvMs, fvLs));
        Emit("version.productversion", quad(pvMs, pvLs));
        f.U32();
        Emit("version.fileflags", Hex(f.U32()));
        Emit("version.fileos", Hex(f.U32()));
        Emit("version.filetype", Hex(f.U32()));
    } else if (type == 1 && valueBytes) {
        std::wstring text(reinterpret_cast<const wchar_t*>(value), valueBytes / 2);
        while (!text.empty() && text.back() == 0) text.pop_back();
        Emit(here, text);
    } else if (valueBytes) {
        std::string hex;
        for (size_t i = 0; i + 1 < valueBytes; i += 2) {
            if (!hex.empty()) hex += ",";
            hex += Hex(value[i] | value[i + 1] << 8, 4);
        }
        Emit(here, hex);
    }
    r.p = value + valueBytes;
    for (;;) {
        r.Align4();
        if (nodeEnd - r.p < 6) break;
        uint16_t childLength = static_cast<uint16_t>(r.p[0] | r.p[1] << 8);
        if (childLength < 6) break;
        DumpVersionNode(r.p, nodeEnd, base, path.empty() ? "version" : here);
        r.p += childLength;
    }
}

int DumpResources(const wchar_t* file) {
    HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return Emit("error", "cannot load " + Utf8(file)), 3;
    const uint8_t* data;
    DWORD size;
    if (LoadResource(module, MAKEINTRESOURCEW(1), RT_MANIFEST, &data, &size)) {
        Emit("manifest", std::string(reinterpret_cast<const char*>(data), size));
    }
    if (LoadResource(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON, &data, &size) && size >= 6) {
        Reader r{data, data + size, data};
        r.U16();
        r.U16();
        uint16_t count = r.U16();
        Emit("icongroup.count", count);
        for (int i = 0; i < count && r.ok; ++i) {
            std::string key = "icon." + std::to_string(i);
            int width = r.U8(), height = r.U8();
            Emit(key + ".width", width ? width : 256);
            Emit(key + ".height", height ? height : 256);
            Emit(key + ".colors", r.U8());
            r.U8();
            Emit(key + ".planes", r.U16());
            Emit(key + ".bitcount", r.U16());
            Emit(key + ".bytes", r.U32());
            uint16_t id = r.U16();
            Emit(key + ".id", id);
            const uint8_t* image;
            DWORD imageSize;
            // The image's own header, which is what the system draws from.
            if (LoadResource(module, MAKEINTRESOURCEW(id), RT_ICON, &image, &imageSize) && imageSize >= 16) {
                if (image[0] == 0x89 && image[1] == 'P') {
                    Emit(key + ".format", "png");
                } else {
                    Reader b{image, image + imageSize, image};
                    b.U32();
                    Emit(key + ".format", "dib");
                    Emit(key + ".dib.width", static_cast<int32_t>(b.U32()));
                    Emit(key + ".dib.height", static_cast<int32_t>(b.U32()));
                    b.U16();
                    Emit(key + ".dib.bitcount", b.U16());
                }
            }
        }
    }
    if (LoadResource(module, MAKEINTRESOURCEW(1), RT_VERSION, &data, &size)) {
        DumpVersionNode(data, data + size, data, "");
    }
    return 0;
}

// ---- Main -------------------------------------------------------------------------

// --window CLASS TITLE, --send CLASS TITLE MSG WPARAM LPARAM: a top-level window found as
// FindWindowW finds it ("-" stands for null), and a message sent to it.
int OtherWindow(const std::vector<std::string>& args, wchar_t** argv) {
    const wchar_t* cls = args[1] == "-" ? nullptr : argv[2];
    const wchar_t* title = args[2] == "-" ? nullptr : argv[3];
    HWND hwnd = FindWindowW(cls, title);
    Emit("window", hwnd ? 1 : 0);
    if (!hwnd) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    Emit("window.pid", static_cast<long long>(pid));
    Emit("window.visible", IsWindowVisible(hwnd) ? 1 : 0);
    if (args[0] == "--send" && args.size() == 6) {
        LRESULT result = 0;
        bool sent =
            Send(hwnd, static_cast<UINT>(Number(args[3])), Number(args[4]), Number(args[5]), &result, g_timeout);
        Emit("sent", sent ? 1 : 0);
        Emit("result", static_cast<long long>(result));
    }
    return 0;
}

// After a failed step: what the wizard shows, for the message of whoever ran the driver:
// its page title and the last line of its log.
void EmitWizardState() {
    if (!g_dialog || !IsWindow(g_dialog)) return;
    std::wstring title, log;
    if (HWND c = ChildById(g_dialog, IDC_TITLE); c && ReadText(c, &title)) Emit("diag.title", title);
    if (HWND c = ChildById(g_dialog, IDC_TEXT_VIEW); c && ReadText(c, &log)) {
        size_t end = log.find_last_not_of(L"\r\n");
        if (end != std::wstring::npos) {
            size_t from = log.find_last_of(L"\r\n", end) + 1;  // npos + 1: the whole text
            Emit("diag.log", log.substr(from, end + 1 - from));
        }
    }
}

int Usage() {
    Emit(
        "error",
        "usage: preview-driver.exe [--timeout MS] [--cwd DIR] [--args TEXT] [--tree] SETUP.EXE STEP... | "
        "--dump-resources FILE | --window CLASS TITLE | --send CLASS TITLE MSG W L | --mutex NAME | "
        "--timed-install SETUP.EXE DEST DONE_TITLE FAILED_TITLE | --timed-silent SETUP.EXE DEST | --first-window EXE | "
        "--move FROM TO");
    return 3;
}

int Run(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
    if (args.size() == 2 && args[0] == "--dump-resources") return DumpResources(argv[2]);
    if (args.size() == 5 && args[0] == "--timed-install") return TimedInstall(argv[2], argv[3], argv[4], argv[5]);
    if (args.size() == 3 && args[0] == "--timed-silent") return TimedSilentInstall(argv[2], argv[3]);
    if (args.size() == 2 && args[0] == "--first-window") return TimeFirstWindow(argv[2]);
    if (args.size() == 1 && args[0] == "--control-window") return ControlWindow();
    if (args.size() >= 3 && (args[0] == "--window" || args[0] == "--send")) return OtherWindow(args, argv);
    if (args.size() == 3 && args[0] == "--move") {
        bool moved = MoveFileW(argv[2], argv[3]);
        Emit("moved", moved ? 1 : 0);
        Emit("move.error", moved ? 0 : static_cast<int>(GetLastError()));
        return 0;
    }
    if (args.size() == 2 && args[0] == "--mutex") {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, argv[2]);
        Emit("mutex", mutex ? 1 : 0);
        if (mutex) CloseHandle(mutex);
        return 0;
    }

    size_t i = 0;
    std::wstring cwd, extra;
    bool tree = false;
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        if (args[i] == "--tree") {
            tree = true;
            ++i;
            continue;
        }
        if (args[i] == "--timeout" && i + 1 < args.size())
            g_timeout = static_cast<DWORD>(Number(args[i + 1]));
        else if (args[i] == "--cwd" && i + 1 < args.size())
            cwd = argv[i + 2];
        else if (args[i] == "--args" && i + 1 < args.size())
            extra = argv[i + 2];
        else
            return Usage();
        i += 2;
    }
    if (i >= args.size()) return Usage();
    std::wstring setup = argv[i + 1];
    std::wstring commandLine = L"\"" + setup + L"\"" + (extra.empty() ? L"" : L" " + extra);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(setup.c_str(), commandLine.data(), nullptr, nullptr, FALSE, tree ? CREATE_SUSPENDED : 0,
                        nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
        Emit("error", "cannot start " + Utf8(setup) + ": code " + std::to_string(GetLastError()));
        return 3;
    }
    // --tree: the program and every process it starts, in one job, so that the end can
    // wait for the last of them (a program that leaves a helper behind).
    HANDLE port = nullptr;
    if (tree) {
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
        if (!job || !port ||
            !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                     sizeof association) ||
            !AssignProcessToJobObject(job, info.hProcess))
            Emit("error", "tree: no job: code " + std::to_string(GetLastError()));
        ResumeThread(info.hThread);
    }
    g_thread = info.hThread;
    g_process = info.hProcess;
    g_pid = info.dwProcessId;
    Emit("pid", static_cast<long long>(g_pid));

    bool passed = true;
    for (++i; i < args.size() && passed; ++i) {
        passed = RunOptionalStep(args[i]);
        if (!passed) {
            // The diagnostics ask the wizard; a thread left suspended could not answer.
            if (g_held) StepResume(Step{});
            Emit("error", args[i] + ": " + g_failure);
            EmitWindows("diag.windows");
            EmitWizardState();
        }
    }
    if (!passed) {
        TerminateProcess(g_process, 255);
        WaitForSingleObject(g_process, 5000);
        Emit("exit", "killed");
        return 2;
    }
    if (WaitForSingleObject(g_process, g_timeout) != WAIT_OBJECT_0) {
        EmitWindows("diag.windows");
        TerminateProcess(g_process, 255);
        WaitForSingleObject(g_process, 5000);
        Emit("exit", "timeout");
        return 0;
    }
    DWORD code = 0;
    GetExitCodeProcess(g_process, &code);
    Emit("exit", static_cast<long long>(code));
    if (port) {
        DWORD message;
        ULONG_PTR key;
        LPOVERLAPPED detail;
        bool ended = false;
        while (!ended && GetQueuedCompletionStatus(port, &message, &key, &detail, g_timeout))
            ended = message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO;
        Emit("tree", ended ? "ended" : "timeout");
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    return Run(argc, argv);
}
