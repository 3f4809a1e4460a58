// The conversions of the ConfigArgs format, read as the system formatter reads them.
// The stub refuses an unsafe format with this reader and the builder explains the
// refusal with it, so that both see the same conversions. No Win32 here: the builder
// includes it too.
#pragma once

#include <stdint.h>

// What a conversion takes; the values are the argument positions, the dialog handle
// first and the previous version second.
enum ConfigConversion : int {
    CONVERSION_OTHER = 0,    // anything else: no argument, or one of another type
    CONVERSION_INTEGER = 1,  // %d %i %u %x %X
    CONVERSION_STRING = 2,   // %s %ls, a wide string
};

// Reads the conversion that starts after a percent sign from a terminated text; *p is
// left after it. Flags are taken each at most once and in this order, since the
// formatter reads "%0-5d" as an unknown conversion that takes no argument. "h" is
// read as a size like "l" so that "%hs" (an ANSI string) ends where the formatter's
// conversion does; anything after it is refused.
static inline int ReadConversion(const char16_t** p) {
    const char16_t* s = *p;
    if (*s == u'-') ++s;
    if (*s == u'#') ++s;
    if (*s == u'0') ++s;
    while (*s >= u'0' && *s <= u'9') ++s;
    if (*s == u'.')
        for (++s; *s >= u'0' && *s <= u'9';) ++s;
    char16_t size = *s;
    if (size == u'l' || size == u'h') ++s;
    char16_t type = *s;
    *p = s + 1;
    if (size == u'h') return CONVERSION_OTHER;
    if (type == u'd' || type == u'i' || type == u'u' || type == u'x' || type == u'X') return CONVERSION_INTEGER;
    return type == u's' ? CONVERSION_STRING : CONVERSION_OTHER;
}
