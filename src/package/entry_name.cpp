// The entry name rule. Windows splits paths on both slashes, resolves "." and "..",
// strips trailing dots and spaces, reads "x:" as a drive or a stream and opens device
// names in every folder: a name that avoids all of these names one file below the
// folder, and is written there as it stands.
#include "package/entry_name.h"

static bool IsForbidden(char16_t c) {
    if (c < 0x20) return true;
    for (const char* p = ":/<>\"|?*"; *p; ++p)
        if (c == static_cast<char16_t>(*p)) return true;
    return false;
}

static char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

// COM and LPT take a digit, and the superscript digits count as digits here.
static bool IsDeviceDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

// The device names, compared on the part in front of the first dot with trailing
// spaces stripped: "nul.txt" and "CON .log" are devices too.
static bool IsDeviceName(const char16_t* part, uint32_t length) {
    uint32_t n = 0;
    while (n < length && part[n] != u'.') ++n;
    while (n > 0 && part[n - 1] == u' ') --n;
    static const char* const NAMES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM#", "LPT#"};
    for (const char* name : NAMES) {
        uint32_t i = 0;
        for (; name[i] && i < n; ++i) {
            bool digit = name[i] == '#' && IsDeviceDigit(part[i]);
            if (!digit && Upper(part[i]) != static_cast<char16_t>(name[i])) break;
        }
        if (!name[i] && i == n) return true;
    }
    return false;
}

static NameFault CheckComponent(const char16_t* part, uint32_t length) {
    if (!length) return NAME_EMPTY_COMPONENT;
    if (part[0] == u'.' && (length == 1 || (length == 2 && part[1] == u'.'))) return NAME_DOT_COMPONENT;
    for (uint32_t i = 0; i < length; ++i)
        if (IsForbidden(part[i])) return NAME_FORBIDDEN_CHARACTER;
    if (part[length - 1] == u'.' || part[length - 1] == u' ') return NAME_TRAILING_DOT_OR_SPACE;
    return IsDeviceName(part, length) ? NAME_DEVICE : NAME_OK;
}

NameFault CheckEntryName(const char16_t* name, uint32_t length, bool directory) {
    if (directory && length > 0 && name[length - 1] == u'\\') --length;
    uint32_t start = 0;
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && name[i] != u'\\') continue;
        NameFault fault = CheckComponent(name + start, i - start);
        if (fault != NAME_OK) return fault;
        start = i + 1;
    }
    return NAME_OK;
}
