// Native builds (unit tests, fuzzers) have no system conversion: they decode UTF-8
// strictly and take every other code page as one unit per byte, which is enough to walk
// a package's names the way the installer does. The builder hooks in its own conversion.
#include "package/package.h"

enum : uint32_t { CODE_PAGE_UTF8 = 65001 };

static const PackageTextHook* g_textHook = nullptr;

void SetPackageTextHook(const PackageTextHook* hook) {
    g_textHook = hook;
}

bool IsKnownCodePage(uint32_t codePage) {
    if (g_textHook) return g_textHook->isKnownCodePage(codePage);
    return codePage == 0 || codePage == CODE_PAGE_UTF8 || (codePage >= 874 && codePage <= 1258);
}

// One UTF-8 sequence at p (n bytes left): its code point, or -1 when invalid.
static long ReadUtf8(const unsigned char* p, int n, int* used) {
    unsigned char b = p[0];
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (!length || length > n) return -1;
    long c = length == 1 ? b : b & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        c = c << 6 | (p[i] & 0x3F);
    }
    static const long LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < LEAST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    *used = length;
    return c;
}

int DecodePackageText(const char* text, int size, char16_t* out, int room) {
    if (g_textHook) return g_textHook->decode(text, size, out, room);
    auto* p = reinterpret_cast<const unsigned char*>(text);
    int n = size;
    if (n < 0) {
        n = 0;
        while (p[n]) ++n;
        ++n;  // the terminator is decoded too
    }
    bool utf8 = PackageHeader()->codePage == CODE_PAGE_UTF8;
    int units = 0;
    for (int i = 0; i < n;) {
        int used = 1;
        long c = utf8 ? ReadUtf8(p + i, n - i, &used) : p[i];
        if (c < 0) return TEXT_INVALID;
        int need = c > 0xFFFF ? 2 : 1;
        if (room) {
            if (units + need > room) return 0;
            if (need == 2) {
                out[units] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[units + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                out[units] = static_cast<char16_t>(c);
            }
        }
        units += need;
        i += used;
    }
    return units;
}
