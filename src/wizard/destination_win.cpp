// The destination folder: an earlier installation, the proposed folder, the path
// field and its test, and the folder browser.
#include <windows.h>
#include <shlobj.h>

#include "host/registry.h"
#include "package/strings.h"
#include "runtime/memory.h"
#include "runtime/state.h"
#include "runtime/wide.h"
#include "wizard/destination.h"
#include "ui/path_rules.h"
#include "ui/window_services.h"

static const char CURRENT_VERSION_KEY[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// A folder whose expansion does not fit is left empty rather than cut.
static void ExpandPath(const wchar_t* text, wchar_t* buffer) {
    DWORD n = ExpandEnvironmentStringsW(text, buffer, PATH_ROOM);
    if (!n || n > PATH_ROOM) buffer[0] = 0;
}

// True when the product's uninstall key names an earlier installation (its version is
// then in g_state.previousVersion); buffer receives its folder.
static bool FindPreviousInstall(wchar_t* buffer, UINT capacity) {
    char keyPath[UNINSTALL_KEY_ROOM];
    if (!BuildUninstallKeyPath(keyPath)) return false;
    HKEY key = OpenMachineKey(keyPath);
    if (!key) return false;
    DWORD bytes;
    ReadRegistryText(key, INSTALL_LOCATION_VALUE, buffer, capacity, &bytes);
    // A version that does not fit leaves the string empty and means a fresh install.
    bool found =
        ReadRegistryText(key, DISPLAY_VERSION_VALUE, AsWide(g_state.previousVersion), PREVIOUS_VERSION_ROOM, &bytes) &&
        bytes > 0;
    RegCloseKey(key);
    return found;
}

// Puts the proposed folder into buffer: DefaultDir when useSetting and it is set, else
// the Program Files folder. Returns what is still to be appended to it: the product
// name, or a DefaultDir without a drive, a server or a variable, which lies below the
// Program Files folder of the registry view too; null for nothing.
static const char16_t* GetDefaultInstallDir(wchar_t* buffer, bool useSetting) {
    const char16_t* below = GetSetting(SETTING_PRODUCT_NAME);
    const char16_t* defaultDir = GetSetting(SETTING_DEFAULT_DIR);
    if (useSetting && defaultDir) {
        if (defaultDir[0] == u'%' || IsPlausibleInstallPath(defaultDir, 3)) {
            ExpandPath(AsWide(defaultDir), buffer);
            return nullptr;
        }
        below = defaultDir;
    }
    HKEY key = OpenMachineKey(CURRENT_VERSION_KEY);
    if (!key) return nullptr;
    wchar_t value[PATH_ROOM];
    DWORD bytes;
    DWORD type = ReadRegistryText(key, L"ProgramFilesDir", value, PATH_ROOM, &bytes);
    if (type == REG_EXPAND_SZ) {
        ExpandPath(value, buffer);
    } else if (type) {
        CopyText(AsUtf16(buffer), PATH_ROOM, AsUtf16(value));
    }
    RegCloseKey(key);
    return below;
}

static void SetInstallPath(HWND hwnd, wchar_t* buffer, const char16_t* append) {
    // A folder to which the name no longer fits is refused: the field keeps its text
    // (empty when the wizard opens), and IDOK does not accept the folder.
    if (append && !AppendProductName(AsUtf16(buffer), PATH_ROOM, append)) return;
    // Without a window, the destination is held where the path field's reader finds it.
    if (!hwnd) CopyText(g_state.switches.destination, PATH_ROOM, AsUtf16(buffer));
    SetDlgItemTextW(hwnd, IDC_PATH, buffer);
}

void ValidateInstallPath(HWND hwnd) {
    wchar_t path[PATH_ROOM];
    UINT length = ReadInstallPath(hwnd, path, PATH_ROOM);
    bool plausible = IsPlausibleInstallPath(AsUtf16(path), length);
    bool accepted = IsDlgButtonChecked(hwnd, IDC_ACCEPT) == BST_CHECKED;
    EnableWindow(GetDlgItem(hwnd, IDOK), accepted && plausible);
}

void InitDestination(HWND hwnd) {
    wchar_t path[PATH_ROOM];
    path[0] = 0;
    bool fresh = !FindPreviousInstall(path, PATH_ROOM);
    g_state.freshInstall = fresh;
    const char16_t* append = nullptr;
    if (fresh) {
        append = GetDefaultInstallDir(path, true);
    } else {
        CheckDlgButton(hwnd, IDC_ACCEPT, BST_CHECKED);
    }
    // /D= wins over both the proposal and an earlier installation's folder.
    if (g_state.switches.destination[0]) {
        CopyText(AsUtf16(path), PATH_ROOM, g_state.switches.destination);
        append = nullptr;
    }
    SetInstallPath(hwnd, path, append);
    SetDlgItemTextW(hwnd, IDOK, AsWide(GetUiString(fresh ? S_NEXT : S_INSTALL)));
}

// Opens the browser on the folder handed over as its data, whatever the field holds.
static int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

void BrowseForFolder(HWND hwnd) {
    LPITEMIDLIST root = nullptr;
    SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &root);
    wchar_t start[PATH_ROOM];
    start[0] = 0;
    GetDefaultInstallDir(start, false);
    BROWSEINFOW info = {};
    info.hwndOwner = hwnd;
    info.pidlRoot = root;
    info.lpszTitle = AsWide(GetUiString(S_BROWSE_PROMPT));
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(start);
    CoInitialize(nullptr);
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    if (chosen) {
        wchar_t path[PATH_ROOM];
        if (SHGetPathFromIDListW(chosen, path) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
            SetInstallPath(hwnd, path, GetSetting(SETTING_PRODUCT_NAME));
        }
    }
    // The shell's allocator frees both lists; Free ignores a null one.
    IMalloc* allocator;
    if (SHGetMalloc(&allocator) == S_OK) {
        allocator->Free(chosen);
        allocator->Free(root);
        allocator->Release();
    }
    CoUninitialize();
}
