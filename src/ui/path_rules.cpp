// The destination folder's rules, apart from the window so that they can be tested.
#include "ui/path_rules.h"

#include "runtime/memory.h"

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
