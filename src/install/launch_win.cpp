// Starting the installed product at Finish through the desktop shell, so that it runs
// as the signed-in user and not with the installer's elevation.
#include <windows.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>

#include "install/install.h"
#include "install/install_steps.h"
#include "ui/window_services.h"

// Has the desktop shell's own process start the program, by walking COM interfaces from the
// shell's window list to its automation object. LaunchIfRequested reads the check box and prepares
// the file and folder; LaunchAsDesktopUser then calls ShellExecuteW directly before Vista, or
// initialises COM and goes through GetDesktopShellView and GetShellApplication. Both helpers null
// their out pointer first and hand over a reference that the caller releases, and only on success.
static HRESULT GetDesktopShellView(REFIID riid, void** out) {
    *out = NULL;
    IShellWindows* windows;
    HRESULT result = CoCreateInstance(CLSID_ShellWindows, NULL, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                      reinterpret_cast<void**>(&windows));
    if (FAILED(result)) return result;
    VARIANT empty = {};
    LONG window;
    IDispatch* desktop = NULL;
    result = windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop);
    // S_FALSE counts as success for SUCCEEDED, so the test is against S_OK itself; passed on
    // unchanged, it would make the caller use a null view.
    if (result != S_OK || !desktop) {
        result = E_FAIL;  // S_FALSE: there is no desktop window
    } else {
        // IUnknown_QueryService, which older shlwapi exports by ordinal only.
        IServiceProvider* provider;
        result = desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider));
        if (SUCCEEDED(result)) {
            IShellBrowser* browser;
            result =
                provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&browser));
            if (SUCCEEDED(result)) {
                IShellView* view;
                result = browser->QueryActiveShellView(&view);
                if (SUCCEEDED(result)) {
                    // QueryInterface takes a reference of its own for the caller, so the view,
                    // browser and provider can all be released here.
                    result = view->QueryInterface(riid, out);
                    view->Release();
                }
                browser->Release();
            }
            provider->Release();
        }
    }
    if (desktop) desktop->Release();
    windows->Release();
    return result;
}

static HRESULT GetShellApplication(IShellView* shellView, REFIID riid, void** out) {
    *out = NULL;
    IDispatch* background;
    // The background object stands for the folder view itself, not for an item in it, and its
    // Application property leads to an object living in the shell's process.
    HRESULT result = shellView->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background));
    if (FAILED(result)) return result;
    IShellFolderViewDual* folderView;
    result = background->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(&folderView));
    if (SUCCEEDED(result)) {
        IDispatch* application;
        result = folderView->get_Application(&application);
        if (SUCCEEDED(result)) {
            result = application->QueryInterface(riid, out);
            application->Release();
        }
        folderView->Release();
    }
    background->Release();
    return result;
}

HRESULT LaunchAsDesktopUser(const wchar_t* file, const wchar_t* directory, const wchar_t* verb) {
    // No elevation before Vista (no UAC): the shell's account is the installer's own.
    // The desktop's FindWindowSW exists from Vista on.
    if (g_state.host.osClass < OS_VISTA) {
        ShellExecuteW(NULL, verb, file, NULL, directory, SW_SHOWNORMAL);
        return S_OK;
    }
    HRESULT result = CoInitialize(NULL);
    // S_FALSE, for a thread already initialised, passes this test and still needs the matching
    // CoUninitialize below.
    if (FAILED(result)) return result;
    IShellView* view;
    result = GetDesktopShellView(IID_IShellView, reinterpret_cast<void**>(&view));
    if (SUCCEEDED(result)) {
        IShellDispatch2* shell;
        result = GetShellApplication(view, IID_IShellDispatch2, reinterpret_cast<void**>(&shell));
        if (SUCCEEDED(result)) {
            BSTR fileText = SysAllocString(file);
            // Stands only when the file text could not be allocated; otherwise the shell's answer
            // replaces it.
            result = E_OUTOFMEMORY;
            if (fileText) {
                // A zeroed VARIANT is VT_EMPTY, which the shell takes as an optional argument left
                // out.
                VARIANT empty = {};
                VARIANT folder = {};
                folder.vt = VT_BSTR;
                folder.bstrVal = SysAllocString(directory);  // null reads as an empty text
                result = shell->ShellExecute(fileText, empty, folder, empty, empty);
                SysFreeString(folder.bstrVal);
                SysFreeString(fileText);
            }
            shell->Release();
        }
        view->Release();
    }
    // Comes after the last Release, since interface pointers must not be used once the apartment
    // is closed.
    CoUninitialize();
    return result;
}

void LaunchIfRequested(HWND dialog) {
    if (IsDlgButtonChecked(dialog, IDC_LAUNCH) != BST_CHECKED) return;
    wchar_t file[LAUNCH_FILE_ROOM];
    wchar_t directory[PATH_ROOM];
    DWORD needed = ExpandEnvironmentStringsW(WideSetting(SETTING_LAUNCH_COMMAND), file, LAUNCH_FILE_ROOM);
    // The count includes the terminator, so a result equal to LAUNCH_FILE_ROOM still fits exactly,
    // while one more means the text was cut.
    if (needed == 0 || needed > LAUNCH_FILE_ROOM) return;  // a cut command would start something else
    if (ReadInstallPath(dialog, directory, PATH_ROOM) == 0) return;
    LaunchAsDesktopUser(file, directory, NULL);
}
