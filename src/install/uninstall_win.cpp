// The product's uninstall key and the optional configuration command, which runs
// while the wizard keeps repainting.
#include <windows.h>
#include <shlwapi.h>

#include "host/link_judge.h"
#include "host/registry.h"
#include "package/catalog.h"
#include "package/package.h"
#include "install/install_steps.h"
#include "package/strings.h"
#include "runtime/memory.h"
#include "runtime/wide.h"
#include "ui/window_services.h"

static void RunAndWait(wchar_t* commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return;
    CloseHandle(process.hThread);
    WaitWithMessagePump(process.hProcess);
    CloseHandle(process.hProcess);
}

static void SetText(HKEY key, const wchar_t* name, const wchar_t* text) {
    if (!text) text = L"";  // an absent setting is written as an empty text
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   (TextLength(AsUtf16(text)) + 1) * sizeof(wchar_t));
}

static void SetNumber(HKEY key, const wchar_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The configuration command: the quoted main program, a space and ConfigArgs formatted
// with the dialog handle and the previous version. Skipped, with a line that says why,
// when the format could read anything else or the text does not fit.
static void RunConfiguration(wchar_t* command, const wchar_t* mainProgram, HWND dialog) {
    const wchar_t* format = WideSetting(SETTING_CONFIG_ARGS);
    const wchar_t* skipped = L"its arguments' format reads values other than the two it gets";
    if (IsConfigFormatSafe(AsUtf16(format))) {
        skipped = L"the command does not fit";
        uint32_t tail = BuildCommandText(AsUtf16(command), COMMAND_ROOM, AsUtf16(mainProgram), u"");
        int room = COMMAND_ROOM - tail;
        // The two arguments as they would lie on the stack of a variadic call.
        UINT_PTR arguments[2] = {reinterpret_cast<UINT_PTR>(dialog),
                                 reinterpret_cast<UINT_PTR>(g_state.previousVersion)};
        // Formatted with one unit more than the room: a text that fills the room exactly
        // then differs from a cut one, which alone is refused.
        int written = tail ? wvnsprintfW(command + tail, room + 1, format, reinterpret_cast<va_list>(arguments)) : -1;
        if (written >= 0 && written < room) {
            AppendLog(LOG_CONFIG, command);
            FlushLog();  // the command may run for long: its line shows while it runs
            RunAndWait(command);
            return;
        }
    }
    AppendLog(L"Config not run: %s\r\n", skipped);
}

// The applicable entry with the builtin remover, or null.
static const FileEntry* BuiltinRemover() {
    for (uint32_t i = 0; i < PackageHeader()->fileCount; ++i) {
        const FileEntry* entry = PackageEntry(i);
        if ((entry->flags & FE_UNINSTALLER) && IsEntryApplicable(entry)) return entry;
    }
    return nullptr;
}

// A package with the builtin remover registers it, quoted, as the uninstall command, /S
// as the quiet one, and the shortcuts this run made, which the remover cannot find again
// (the desktop is the installing account's). The main-program path in pathBuf is kept.
// False when the package has none.
static bool RegisterRemover(HKEY key, wchar_t* command, wchar_t* pathBuf, wchar_t* relPart) {
    const FileEntry* entry = BuiltinRemover();
    if (!entry) return false;
    wchar_t path[PATH_ROOM];
    uint32_t length = static_cast<uint32_t>(relPart - pathBuf);
    CopyText(AsUtf16(path), length + 1, AsUtf16(pathBuf));
    if (!DecodeEntryName(entry, AsUtf16(path + length), PATH_ROOM - length)) return false;
    if (BuildCommandText(AsUtf16(command), COMMAND_ROOM, AsUtf16(path), nullptr))
        SetText(key, L"UninstallString", command);
    if (BuildCommandText(AsUtf16(command), COMMAND_ROOM, AsUtf16(path), u"/S"))
        SetText(key, L"QuietUninstallString", command);
    static const wchar_t* const NAMES[] = {L"DesktopShortcut", L"StartMenuShortcut"};
    for (int s = 0; s < 2; ++s)
        if (g_shortcutPaths[s][0]) SetText(key, NAMES[s], g_shortcutPaths[s]);
    return true;
}

// Where the remover's stale run leaves its log, beside the remover.
static const wchar_t REMOVER_LOG_NAME[] = L"uninstall.log";
enum : uint32_t { REMOVER_LOG_LIMIT = 1u << 24 };

// The stale run's log, in UTF-8, a line at a time into the installer's. False when what
// stands at its name leads out of the folder (the remover wrote no log then): it is
// neither read nor deleted.
static bool ShowRemoverLog(const wchar_t* path) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!LiesInDestination(file)) {
        CloseHandle(file);
        return false;
    }
    DWORD size = GetFileSize(file, NULL), got = 0;
    // The units, then the bytes; both end in a zero.
    auto* text = size < REMOVER_LOG_LIMIT ? static_cast<wchar_t*>(HeapAllocZero(size * 3 + 6)) : nullptr;
    char* bytes = reinterpret_cast<char*>(text + size + 1);
    bool read = text && ReadFile(file, bytes, size, &got, NULL) && got == size;
    CloseHandle(file);
    if (!read) return true;
    MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text, size + 1);
    for (wchar_t* line = text; *line;) {
        wchar_t* end = line;
        while (*end && *end++ != L'\n') {
        }
        wchar_t next = *end;
        *end = 0;
        AppendLog(L"%s", line);
        *end = next;
        line = end;
    }
    return true;
}

void RemoveStaleFiles(wchar_t* pathBuf, wchar_t* relPart) {
    const FileEntry* remover = BuiltinRemover();
    wchar_t command[COMMAND_ROOM];
    int room = PATH_ROOM - static_cast<int>(relPart - pathBuf);
    if (g_state.freshInstall || !remover || !DecodeEntryName(remover, AsUtf16(relPart), room) ||
        !BuildCommandText(AsUtf16(command), COMMAND_ROOM, AsUtf16(pathBuf), u"/stale"))
        return;
    RunAndWait(command);
    CopyText(AsUtf16(relPart), room, AsUtf16(REMOVER_LOG_NAME));
    if (ShowRemoverLog(pathBuf)) DeleteFileW(pathBuf);
    *relPart = 0;
}

void RegisterUninstall(wchar_t* pathBuf, wchar_t* relPart, HWND dialog) {
    char keyPath[UNINSTALL_KEY_ROOM];
    BuildUninstallKeyPath(keyPath);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, 0, KEY_WRITE | g_state.host.registryView, NULL, &key,
                        NULL) != ERROR_SUCCESS)
        return;
    // The install run made sure that the main-program path fits.
    uint32_t length = static_cast<uint32_t>(relPart - pathBuf);
    AppendWide(pathBuf, PATH_ROOM, &length, WideSetting(SETTING_MAIN_EXE));
    wchar_t command[COMMAND_ROOM + 1];  // the unit more tells a full command from a cut one
    if (GetSetting(SETTING_CONFIG_ARGS)) RunConfiguration(command, pathBuf, dialog);
    if (!RegisterRemover(key, command, pathBuf, relPart)) {
        // An uninstall command that does not fit is left out rather than written without
        // its arguments, which would make the program do something else.
        if (BuildCommandText(AsUtf16(command), COMMAND_ROOM, AsUtf16(pathBuf), GetSetting(SETTING_UNINSTALL_ARGS)))
            SetText(key, L"UninstallString", command);
    }
    SetText(key, L"DisplayIcon", pathBuf);
    *relPart = 0;
    SetText(key, INSTALL_LOCATION_VALUE, pathBuf);
    FormatProductTitle(AsUtf16(pathBuf));
    SetText(key, L"DisplayName", pathBuf);
    SetText(key, DISPLAY_VERSION_VALUE, WideSetting(SETTING_PRODUCT_VERSION));
    SetText(key, L"Publisher", WideSetting(SETTING_PUBLISHER));
    SetNumber(key, L"NoModify", 1);
    SetNumber(key, L"NoRepair", 1);
    SetNumber(key, L"EstimatedSize", EstimatedSizeFrom(g_state.totalSize));
    RegCloseKey(key);
}
