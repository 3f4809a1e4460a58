// The Start-menu shortcut and, when wanted, the desktop shortcut of a fresh install.
#include "install/install_steps.h"
#include "runtime/memory.h"
#include "runtime/wide.h"
#include "ui/window_services.h"

static bool WriteShortcut(const wchar_t* linkPath, const wchar_t* target, const wchar_t* arguments,
                          const wchar_t* workingDir, const wchar_t* iconPath, int iconIndex) {
    IShellLinkW* link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return false;
    IPersistFile* file;
    HRESULT result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result)) {
        link->SetPath(target);
        if (arguments) link->SetArguments(arguments);
        if (workingDir) link->SetWorkingDirectory(workingDir);
        if (iconPath) link->SetIconLocation(iconPath, iconIndex);
        result = file->Save(linkPath, TRUE);
        file->Release();
    }
    link->Release();
    return SUCCEEDED(result);
}

struct ShortcutTexts {
    const wchar_t* target;
    const wchar_t* arguments;
    const wchar_t* workingDir;
    const wchar_t* iconPath;
};

// One shortcut's path in a special folder, and its log line; left empty when the folder
// is unknown or the link path does not fit.
wchar_t g_shortcutPaths[2][PATH_ROOM];

static void PlaceShortcut(int folder, const wchar_t* logLine, wchar_t* linkPath) {
    if (!SHGetSpecialFolderPathW(NULL, linkPath, folder, TRUE) || !AppendShortcutName(AsUtf16(linkPath), PATH_ROOM)) {
        *linkPath = 0;
        return;
    }
    AppendLog(logLine);
}

// Saving a shortcut can take long, and takes it in the shell's code: Wine's starts its menu
// builder for every link saved, a slow start on a busy machine. So the saves run on a
// thread of their own, in its own apartment, while the wizard keeps answering the system.
static DWORD WINAPI SaveShortcuts(void* parameter) {
    const ShortcutTexts& texts = *static_cast<const ShortcutTexts*>(parameter);
    CoInitialize(NULL);
    for (wchar_t* linkPath : g_shortcutPaths) {
        if (!*linkPath) continue;
        WriteShortcut(linkPath, texts.target, texts.arguments, texts.workingDir, texts.iconPath, 0);
        SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, linkPath, NULL);
    }
    CoUninitialize();
    return 0;
}

void CreateShortcuts(const wchar_t* installDir, bool wantDesktop) {
    wchar_t target[LAUNCH_FILE_ROOM];
    wchar_t iconPath[PATH_ROOM];
    ShortcutTexts texts = {target, NULL, installDir, NULL};
    uint32_t length = 0;
    if (!AppendWide(target, LAUNCH_FILE_ROOM, &length, WideSetting(SETTING_LAUNCH_COMMAND))) return;
    if (g_state.explicitLaunchCommand) {
        length = 0;
        if (!AppendWide(iconPath, PATH_ROOM, &length, installDir) ||
            !AppendWide(iconPath, PATH_ROOM, &length, WideSetting(SETTING_MAIN_EXE)))
            return;
        texts.iconPath = iconPath;
        texts.arguments = AsWide(SplitLaunchCommand(AsUtf16(target)));
    }
    if (wantDesktop) PlaceShortcut(CSIDL_DESKTOPDIRECTORY, L"Create desktop shortcut\r\n", g_shortcutPaths[0]);
    PlaceShortcut(CSIDL_COMMON_PROGRAMS, L"Create start menu shortcut\r\n", g_shortcutPaths[1]);
    RunBeside(SaveShortcuts, &texts);
}
