// The destination folder: an earlier installation, the proposed folder, the path
// field and its test, and the folder browser.
#include <windows.h>
#include <shlobj.h>

#include "package/strings.h"
#include "startup/memory.h"
#include "startup/state.h"
#include "wizard/destination.h"
#include "wizard/pages.h"

static const char CURRENT_VERSION_KEY[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

static HKEY OpenMachineKey(const char* path) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | g_state.host.registryView, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// Reads a value as a terminated text of at most capacity units. Returns its type
// (REG_SZ or REG_EXPAND_SZ), or 0 with out emptied when it is missing, of another
// type or too long. bytes receives the size of the data.
static DWORD ReadRegistryText(HKEY key, const wchar_t* name, wchar_t* out, UINT capacity, DWORD* bytes) {
    DWORD type = 0;
    *bytes = capacity * sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), bytes) != ERROR_SUCCESS) {
        out[0] = 0;
        return 0;
    }
    return AcceptRegistryText(type, reinterpret_cast<char16_t*>(out), *bytes, capacity) ? type : 0;
}

// A folder whose expansion does not fit is left empty rather than cut.
static void ExpandPath(const wchar_t* text, wchar_t* buffer) {
    DWORD n = ExpandEnvironmentStringsW(text, buffer, PATH_ROOM);
    if (!n || n > PATH_ROOM) buffer[0] = 0;
}

int FindPreviousInstall(wchar_t* buffer, UINT capacity) {
    char keyPath[UNINSTALL_KEY_ROOM];
    if (!BuildUninstallKeyPath(keyPath)) return 1;
    HKEY key = OpenMachineKey(keyPath);
    if (!key) return 1;
    DWORD bytes;
    ReadRegistryText(key, L"InstallLocation", buffer, capacity, &bytes);
    // A version that does not fit leaves the string empty and means a fresh install.
    bool found = ReadRegistryText(key, L"DisplayVersion", reinterpret_cast<wchar_t*>(g_state.previousVersion),
                                  PREVIOUS_VERSION_ROOM, &bytes) &&
                 bytes > 0;
    RegCloseKey(key);
    return !found;
}

int GetDefaultInstallDir(wchar_t* buffer, BOOL useSetting) {
    const char16_t* defaultDir = GetSetting(SETTING_DEFAULT_DIR);
    if (useSetting && defaultDir) {
        ExpandPath(reinterpret_cast<const wchar_t*>(defaultDir), buffer);
        return 0;
    }
    HKEY key = OpenMachineKey(CURRENT_VERSION_KEY);
    if (!key) return 0;
    wchar_t value[PATH_ROOM];
    DWORD bytes;
    DWORD type = ReadRegistryText(key, L"ProgramFilesDir", value, PATH_ROOM, &bytes);
    if (type == REG_EXPAND_SZ) {
        ExpandPath(value, buffer);
    } else if (type) {
        CopyText(reinterpret_cast<char16_t*>(buffer), PATH_ROOM, reinterpret_cast<char16_t*>(value));
    }
    RegCloseKey(key);
    return 1;
}

void SetInstallPath(wchar_t* buffer, HWND hwnd, BOOL appendName) {
    // A folder to which the product name no longer fits is refused: the field keeps
    // its text (empty when the wizard opens), and IDOK does not accept the folder.
    if (appendName &&
        !AppendProductName(reinterpret_cast<char16_t*>(buffer), PATH_ROOM, GetSetting(SETTING_PRODUCT_NAME))) {
        return;
    }
    SetDlgItemTextW(hwnd, IDC_PATH, buffer);
}

UINT ReadInstallPath(HWND hwnd, wchar_t* buffer, UINT capacity) {
    UINT n = GetDlgItemTextW(hwnd, IDC_PATH, buffer, capacity);
    if (!n) return 0;
    return NormalizeInstallPath(reinterpret_cast<char16_t*>(buffer), n, capacity);
}

static bool IsAccepted(HWND hwnd) {
    return IsDlgButtonChecked(hwnd, IDC_ACCEPT) == BST_CHECKED;
}

void ValidateInstallPath(HWND hwnd) {
    wchar_t path[PATH_ROOM];
    UINT length = ReadInstallPath(hwnd, path, PATH_ROOM);
    bool plausible = IsPlausibleInstallPath(reinterpret_cast<char16_t*>(path), length);
    EnableWindow(GetDlgItem(hwnd, IDOK), IsAccepted(hwnd) && plausible);
}

void OnAcceptToggled(HWND hwnd) {
    bool accepted = IsAccepted(hwnd);
    if (g_state.freshInstall) {
        SetPage(hwnd, accepted ? PAGE_DESTINATION : PAGE_LICENSE);
        ValidateInstallPath(hwnd);
    } else {
        EnableWindow(GetDlgItem(hwnd, IDOK), accepted);
    }
}

void InitDestination(HWND hwnd) {
    wchar_t path[PATH_ROOM];
    path[0] = 0;
    int fresh = FindPreviousInstall(path, PATH_ROOM);
    g_state.freshInstall = fresh;
    BOOL appendName = FALSE;
    if (fresh) {
        appendName = GetDefaultInstallDir(path, TRUE);
    } else {
        CheckDlgButton(hwnd, IDC_ACCEPT, BST_CHECKED);
    }
    SetInstallPath(path, hwnd, appendName);
    SetDlgItemTextW(hwnd, IDOK, reinterpret_cast<const wchar_t*>(GetUiString(fresh ? S_NEXT : S_INSTALL)));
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
    GetDefaultInstallDir(start, FALSE);
    BROWSEINFOW info = {};
    info.hwndOwner = hwnd;
    info.pidlRoot = root;
    info.lpszTitle = reinterpret_cast<const wchar_t*>(GetUiString(S_BROWSE_PROMPT));
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(start);
    CoInitialize(nullptr);
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    if (chosen) {
        wchar_t path[PATH_ROOM];
        if (SHGetPathFromIDListW(chosen, path) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
            SetInstallPath(path, hwnd, TRUE);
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
