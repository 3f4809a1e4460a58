// The one process-wide record. It lives in static storage and is zero at start;
// each field is written by the subsystem that owns it and read by the others.
// Handles are plain pointers so that the portable core builds without Win32.
#pragma once

#include "package/format.h"

struct LanguageRecord {
    uint16_t langId;
    const char16_t* name;                      // never shown
    const char16_t* strings[UI_STRING_COUNT];  // never null; empty text = pointer to its terminator
};

struct HostProfile {
    uint32_t osClass;       // one OS_ bit, or 0
    uint32_t arch;          // one ARCH_ bit, or 0
    uint32_t registryView;  // 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY
};

// The extraction's progress of the bytes written. (Not named CopyContext: windows.h
// declares a function of that name.)
struct CopyState {
    void* progressWindow;    // IDC_PROGRESS during the install run
    uint64_t bytesWritten;   // file bytes written in this run
    uint32_t shownPosition;  // the bar's position as last set
    uint32_t lastUpdate;     // tick count of the last update of the bar
};

// What the command line asked for; read only from a package whose trailer has
// TRAILER_UNATTENDED, and all zero otherwise.
enum : uint32_t {
    SWITCH_SILENT = 0x01,      // /S: no window at all
    SWITCH_PASSIVE = 0x02,     // /P, /passive: the installing page alone, closing by itself
    SWITCH_NO_DESKTOP = 0x04,  // /NODESKTOP: no desktop shortcut
    SWITCH_UNATTENDED = SWITCH_SILENT | SWITCH_PASSIVE,
};
struct Switches {
    uint32_t flags;
    char16_t* log;                    // /LOG=, or null
    char16_t destination[PATH_ROOM];  // /D= in its normal form; empty when not given
};

struct InstallState {
    uint8_t* block;      // the decoded PackageBlock
    uint32_t blockSize;  // bytes the catalog's walk read, for its bound checks: all but in a silent run
    const char* namesBase;
    const char16_t* settings[SETTING_COUNT];  // null when empty; MAIN_EXE always set after parsing
    LanguageRecord* languages;
    uint32_t languageCount;
    uint64_t totalSize;  // applicable entries' sizes, at least 1
    uint32_t languageIndex;
    uint32_t boxFlags;  // added to every message box's type: reading order and alignment
    HostProfile host;
    CopyState copy;
    void* textView;
    int page;           // PAGE_ shown, 0 before the first
    bool freshInstall;  // no earlier installation found
    char16_t previousVersion[PREVIOUS_VERSION_ROOM];
    bool explicitLaunchCommand;
    bool installComplete;
    Switches switches;
    void* runLog;  // the /LOG= file, or null
};

extern InstallState g_state;

inline const BlockHeader* PackageHeader() {
    return reinterpret_cast<const BlockHeader*>(g_state.block);
}
inline FileEntry* PackageEntry(uint32_t index) {
    return reinterpret_cast<FileEntry*>(g_state.block + BLOCK_HEADER_SIZE) + index;
}
// Nobody at the screen: every prompt takes its unattended answer.
inline bool Unattended() {
    return g_state.switches.flags & SWITCH_UNATTENDED;
}
inline const char16_t* GetSetting(Setting setting) {
    return g_state.settings[setting];
}
