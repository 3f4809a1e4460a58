// The destination folder's rules, apart from the window so that they can be tested.
#include "wizard/path_rules.h"

#include "startup/memory.h"
#include "startup/state.h"

uint32_t NormalizeInstallPath(char16_t* buffer, uint32_t n, uint32_t capacity) {
    uint32_t start = 0;
    while (start < n && buffer[start] == u' ') ++start;
    while (n > start && buffer[n - 1] == u' ') --n;
    uint32_t length = n - start;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = buffer[start + i];
    if (length == 0) {
        buffer[0] = 0;
        return 0;
    }
    if (buffer[length - 1] != u'\\') {
        // A folder whose normal form would not fit is refused, not cut: the install
        // run appends file names right after the backslash.
        if (length + 2 > capacity) return 0;
        buffer[length++] = u'\\';
    }
    buffer[length] = 0;
    return length;
}

bool AppendProductName(char16_t* buffer, uint32_t capacity, const char16_t* name) {
    uint32_t n = TextLength(buffer);
    uint32_t separator = n > 0 && buffer[n - 1] != u'\\';
    uint32_t nameLength = TextLength(name);
    if (n + separator + nameLength + 1 > capacity) return false;
    if (separator) buffer[n++] = u'\\';
    for (uint32_t i = 0; i <= nameLength; ++i) buffer[n + i] = name[i];
    return true;
}

bool IsPlausibleInstallPath(const char16_t* path, uint32_t length) {
    return length > 2 && (path[1] == u':' || (path[0] == u'\\' && path[1] == u'\\'));
}

static const char UNINSTALL_ROOT[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool BuildUninstallKeyPathFrom(char* buf, uint32_t capacity, const char16_t* productName) {
    uint32_t n = 0;
    while (UNINSTALL_ROOT[n]) {
        buf[n] = UNINSTALL_ROOT[n];
        ++n;
    }
    for (; *productName; ++productName) {
        // A cut name would name another product's key; an empty path names none.
        if (n + 1 >= capacity) {
            buf[0] = 0;
            return false;
        }
        // A unit whose low byte is zero (U+0100, U+4E00...) would end the path early
        // and name a shorter product's key, or the list of all products itself.
        char narrow = static_cast<char>(*productName & 0xFF);
        buf[n++] = narrow ? narrow : '_';
    }
    buf[n] = 0;
    return true;
}

bool BuildUninstallKeyPath(char* buf) {
    return BuildUninstallKeyPathFrom(buf, UNINSTALL_KEY_ROOM, GetSetting(SETTING_PRODUCT_NAME));
}

bool AcceptRegistryText(uint32_t type, char16_t* buffer, uint32_t bytes, uint32_t capacity) {
    enum : uint32_t { REG_TEXT = 1, REG_EXPANDABLE_TEXT = 2 };  // REG_SZ, REG_EXPAND_SZ
    uint32_t units = bytes / 2;
    if ((type != REG_TEXT && type != REG_EXPANDABLE_TEXT) || units > capacity) {
        buffer[0] = 0;
        return false;
    }
    if (units && buffer[units - 1] == 0) return true;
    // Stored without its terminator: terminate it when there is room for one.
    if (units >= capacity) {
        buffer[0] = 0;
        return false;
    }
    buffer[units] = 0;
    return true;
}
