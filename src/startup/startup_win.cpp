// Process entry and the gates before the wizard. Every refusal shows one message box
// and ends the process with exit code 1; a run that ends on the failed page ends with
// ERROR_INSTALL_FAILURE (1603), the code Windows installers give a fatal error, so that
// whatever started the installer does not take the failure for a success.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "host/libraries.h"
#include "install/install.h"
#include "package/package.h"
#include "package/strings.h"
#include "runtime/state.h"
#include "runtime/wide.h"
#include "startup/decode_window.h"
#include "ui/ids.h"
#include "wizard/wizard.h"

static UINT Refuse(const wchar_t* text) {
    MessageBoxW(nullptr, text, nullptr, MB_ICONERROR | MB_OK);
    return 1;
}

static UINT LaunchWizard(HINSTANCE instance) {
    SelectLanguage();
    if (!IsUserAnAdmin()) return Refuse(AsWide(GetUiString(S_NEED_ADMIN)));
    CoInitialize(nullptr);  // apartment-threaded, kept until exit: shortcuts and launch need it
    InitCommonControls();
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_WIZARD), nullptr, WizardDialogProc,
                    reinterpret_cast<LPARAM>(instance));
    return g_state.page == PAGE_FAILED ? ERROR_INSTALL_FAILURE : 0;
}

static UINT RunStartup(HINSTANCE instance) {
    StartDecodeClock();
    uint8_t* block = LoadPackage(ShowDecodeProgress);
    CloseDecodeWindow();
    if (!block) return Refuse(L"This setup package is damaged!");

    uint32_t osMask = PackageHeader()->osMask;
    if (osMask && !(osMask & g_state.host.osClass)) {
        int answer = MessageBoxW(nullptr, L"This operating system is not supported!", nullptr, MB_ICONERROR | MB_OK);
        const char16_t* target = GetSetting(SETTING_UNSUPPORTED_OS_TARGET);
        if (answer == IDOK && target) {
            // Not with this process's elevation: a web address must not open in an
            // administrator's browser.
            LaunchAsDesktopUser(AsWide(target), nullptr, L"open");
        }
        return 1;
    }
    return LaunchWizard(instance);
}

extern "C" void __stdcall StubEntry() {
    // Before anything but kernel32 loads. Without its libraries the stub cannot even show
    // a message.
    if (!BindSystemLibraries()) ExitProcess(1);
    ExitProcess(RunStartup(GetModuleHandleW(nullptr)));
}
