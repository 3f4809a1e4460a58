// Process entry, the switches and the gates before the wizard. A clicked run's refusal
// shows one message box and ends with EXIT_REFUSED; a run that ends on the failed page
// ends with EXIT_FAILED, so that whatever started the installer does not take the
// failure for a success. An unattended run says which cause ended it.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "host/libraries.h"
#include "install/install.h"
#include "package/package.h"
#include "package/strings.h"
#include "runtime/exit_codes.h"
#include "runtime/memory.h"
#include "runtime/state.h"
#include "runtime/wide.h"
#include "startup/decode_window.h"
#include "startup/switches.h"
#include "ui/ids.h"
#include "ui/window_services.h"
#include "wizard/destination.h"
#include "wizard/wizard.h"

// A refusal before the wizard: one message box (none when nobody is at the screen), the
// log's line, and the exit code for its cause.
static UINT Refuse(const wchar_t* text, uint32_t cause) {
    AppendLog(L"%s\r\n", text);
    if (!Unattended()) MessageBoxW(nullptr, text, nullptr, MB_ICONERROR | MB_OK | g_state.boxFlags);
    return RefusalExitCode(g_state.switches.flags, cause);
}

static UINT LaunchWizard(HINSTANCE instance) {
    SelectLanguage();
    UseReadingOrder();
    if (!IsUserAnAdmin()) return Refuse(AsWide(GetUiString(S_NEED_ADMIN)), EXIT_NO_ADMIN);
    CoInitialize(nullptr);  // apartment-threaded, kept until exit: shortcuts and launch need it
    InitCommonControls();
    if (g_state.switches.flags & SWITCH_SILENT) {
        // No window at all: the destination's rules and the install run, as a click would.
        InitDestination(nullptr);
        RunInstall(nullptr);
    } else {
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_WIZARD), nullptr, WizardDialogProc,
                        reinterpret_cast<LPARAM>(instance));
    }
    // An unattended run that never reached the done page failed (a folder that could not
    // be made ends before the installing page).
    bool failed = g_state.page == PAGE_FAILED || (Unattended() && g_state.page != PAGE_DONE);
    return failed ? EXIT_FAILED : EXIT_DONE;
}

// The run's log file (/LOG=), made as the install run makes files: never through a link
// at its name, never over a file with other hard links. It is written elevated. A file
// refused is left open: the run ends at once.
static bool OpenRunLog(const wchar_t* path) {
    // Opened as it lies: a link at the name is what is opened, and a folder fails to open
    // (and the invalid handle then has no information).
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        info.nNumberOfLinks != 1 || !SetEndOfFile(file))
        return false;
    g_state.runLog = file;
    return true;
}

// The switches are read once the trailer is found, before anything is decoded, and only
// when the package asks for them.
static DecodeProgress ReadSwitches(uint32_t trailerBits) {
    if (trailerBits & TRAILER_UNATTENDED) {
        // The process's own copy of its command line, which nothing reads after this.
        bool known = ParseSwitches(AsUtf16(GetCommandLineW()), &g_state.switches);
        // The log is opened first, so that a refused line reaches it (its one line says so).
        bool logRefused = g_state.switches.log && !OpenRunLog(AsWide(g_state.switches.log));
        if (logRefused || !known) EndRun(EXIT_BAD_SWITCH);
    }
    return g_state.switches.flags & SWITCH_SILENT ? nullptr : ShowDecodeProgress;
}

static UINT RunStartup(HINSTANCE instance) {
    StartDecodeClock();
    uint8_t* block = LoadPackage(ReadSwitches);
    CloseDecodeWindow();
    if (block) {
        uint32_t osMask = PackageHeader()->osMask;
        if (osMask && !(osMask & g_state.host.osClass)) {
            UINT code = Refuse(L"This operating system is not supported!", EXIT_OS_NOT_SUPPORTED);
            const char16_t* target = GetSetting(SETTING_UNSUPPORTED_OS_TARGET);
            if (!Unattended() && target) {
                // Not with this process's elevation: a web address must not open in an
                // administrator's browser.
                LaunchAsDesktopUser(AsWide(target), nullptr, L"open");
            }
            return code;
        }
        UINT code = LaunchWizard(instance);
        // A silent run's stream is checked while it installs; a wrong sum ends it as a
        // package found damaged at once would (the run has put back what it wrote).
        if (AwaitDecoded(BLOCK_CHECKED)) return code;
    }
    return Refuse(L"This setup package is damaged!", EXIT_BAD_DATA);
}

extern "C" void __stdcall StubEntry() {
    // Before anything but kernel32 loads. Without its libraries the stub cannot even show
    // a message.
    if (!BindSystemLibraries()) ExitProcess(1);
    EndRun(RunStartup(GetModuleHandleW(nullptr)));
}
