#include "uninstall/remover_rules.h"

#include "runtime/exit_codes.h"
#include "runtime/memory.h"

static char16_t FoldCase(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

static const char16_t* SkipBlanks(const char16_t* p) {
    while (*p == u' ' || *p == u'\t') ++p;
    return p;
}

RemoverMode ParseRemoverSwitches(const char16_t* commandLine) {
    const char16_t* p = SkipBlanks(commandLine);
    if (*p == u'"') {
        for (++p; *p && *p != u'"'; ++p) {
        }
        if (*p) ++p;
    } else {
        while (*p && *p != u' ' && *p != u'\t') ++p;
    }
    RemoverMode mode = REMOVER_INTERACTIVE;
    for (p = SkipBlanks(p); *p; p = SkipBlanks(p)) {
        bool silent =
            (p[0] == u'/' || p[0] == u'-') && FoldCase(p[1]) == u'S' && (!p[2] || p[2] == u' ' || p[2] == u'\t');
        if (!silent) return REMOVER_BAD_SWITCH;
        mode = REMOVER_SILENT;
        p += 2;
    }
    return mode;
}

uint32_t RemoverGate(RemoverMode mode, bool dataAccepted, bool admin) {
    if (mode == REMOVER_BAD_SWITCH) return EXIT_BAD_SWITCH;
    if (!dataAccepted) return EXIT_BAD_DATA;
    if (!admin) return EXIT_NO_ADMIN;
    return EXIT_DONE;
}

bool IsProductShortcut(const char16_t* path, const char16_t* productName) {
    static const char16_t SUFFIX[] = u".lnk";
    uint32_t length = TextLength(path), nameLength = TextLength(productName);
    uint32_t tail = nameLength + 4;
    if (!nameLength || length < tail + 2 || path[length - tail - 1] != u'\\') return false;
    const char16_t* name = path + length - tail;
    for (uint32_t i = 0; i < nameLength; ++i)
        if (name[i] != productName[i]) return false;
    for (uint32_t i = 0; i < 4; ++i)
        if (FoldCase(name[nameLength + i]) != FoldCase(SUFFIX[i])) return false;
    return true;
}

bool SameFolder(const char16_t* a, const char16_t* b) {
    uint32_t i = 0;
    for (; a[i] && b[i]; ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    const char16_t* rest = a[i] ? a + i : b + i;
    return !rest[0] || (rest[0] == u'\\' && !rest[1]);
}

uint32_t FormatCount(char16_t* out, uint32_t count) {
    char16_t digits[10];
    uint32_t n = 0;
    do digits[n++] = static_cast<char16_t>(u'0' + count % 10);
    while (count /= 10);
    for (uint32_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = 0;
    return n;
}
