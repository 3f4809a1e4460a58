// The install run's bounded texts: shortcut names and targets, the uninstall and
// configuration commands, the estimated size. Portable, so the unit tests build them.
#include "install/install_text.h"

#include "install/config_format.h"
#include "runtime/memory.h"
#include "runtime/state.h"

const char16_t* SplitLaunchCommand(char16_t* command) {
    char16_t* space = FindLastChar(command, u' ');
    if (!space) return nullptr;
    *space = 0;
    return space + 1;
}

bool AppendShortcutName(char16_t* folderPath, uint32_t capacity) {
    uint32_t length = TextLength(folderPath);
    if (length == 0 || folderPath[length - 1] != u'\\')
        if (!AppendText(folderPath, capacity, &length, u"\\")) return false;
    return AppendText(folderPath, capacity, &length, GetSetting(SETTING_PRODUCT_NAME)) &&
           AppendText(folderPath, capacity, &length, u".lnk");
}

bool IsConfigFormatSafe(const char16_t* format) {
    int used = 0;  // conversions taken so far, in argument order
    for (const char16_t* p = format; *p;) {
        if (*p++ != u'%') continue;
        if (*p == u'%') {
            ++p;
            continue;
        }
        if (ReadConversion(&p) != used + 1) return false;
        ++used;
    }
    return true;
}

uint32_t EstimatedSizeFrom(uint64_t total) {
    return static_cast<uint32_t>(total >> 10);
}
