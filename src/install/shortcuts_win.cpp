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

// One shortcut in a special folder; skipped when the folder is unknown or the link
// path does not fit.
wchar_t g_shortcutPaths[2][PATH_ROOM];

static void MakeShortcut(int folder, const wchar_t* logLine, const ShortcutTexts& texts, wchar_t* linkPath) {
    if (!SHGetSpecialFolderPathW(NULL, linkPath, folder, TRUE) || !AppendShortcutName(AsUtf16(linkPath), PATH_ROOM))
        return;
    AppendLog(logLine);
    WriteShortcut(linkPath, texts.target, texts.arguments, texts.workingDir, texts.iconPath, 0);
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, linkPath, NULL);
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
    if (wantDesktop) MakeShortcut(CSIDL_DESKTOPDIRECTORY, L"Create desktop shortcut\r\n", texts, g_shortcutPaths[0]);
    MakeShortcut(CSIDL_COMMON_PROGRAMS, L"Create start menu shortcut\r\n", texts, g_shortcutPaths[1]);
}
