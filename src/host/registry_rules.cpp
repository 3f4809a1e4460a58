// The registry's rules, apart from the system calls: the uninstall key's path and
// which values count as texts. The builder shows the key path with the same rule.
#include "host/registry_rules.h"

static const char UNINSTALL_ROOT[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
static_assert(sizeof(UNINSTALL_ROOT) == UNINSTALL_KEY_ROOT_LENGTH + 1, "the root's length as declared");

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
        // and name a shorter product's key, or the list of all products itself; one whose
        // low byte is a backslash (U+015C, U+305C...) would nest the key inside another
        // product's.
        char narrow = static_cast<char>(*productName & 0xFF);
        buf[n++] = narrow && narrow != '\\' ? narrow : '_';
    }
    buf[n] = 0;
    return true;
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
