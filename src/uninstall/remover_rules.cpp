/*
 * Decides what the remover's command line asks for, what may stop it before it starts, and which
 * paths count as the product's, using only text and numbers and no system calls. The parser and
 * the command builder are two ends of one contract: the remover writes the finish switch with its
 * handle values, and the copy it starts reads them back in the same order and decimal form. Letter
 * case is folded for A to Z alone, so other letters must match exactly.
 */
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

static const char16_t FINISH_SWITCH[] = u"/FINISH:";
static const char16_t STALE_SWITCH[] = u"/STALE";
enum : uint32_t { FINISH_SWITCH_LENGTH = sizeof FINISH_SWITCH / sizeof *FINISH_SWITCH - 1 };

static bool IsEnd(char16_t c) {
    return !c || c == u' ' || c == u'\t';
}

// The copy's handles after the switch: decimal values, colon between; null when they are
// not exactly that.
static const char16_t* ParseHandles(const char16_t* p, uintptr_t* handles) {
    for (uint32_t i = 0; i < FINISH_HANDLES; ++i) {
        // The colon is required before the second and third value only.
        if (i && *p++ != u':') return nullptr;
        uintptr_t value = 0;
        const char16_t* digits = p;
        // At most ten digits are taken; an eleventh then stands where a colon or the end must be,
        // so the text is refused.
        for (; *p >= u'0' && *p <= u'9' && p - digits < 10; ++p) value = value * 10 + (*p - u'0');
        if (p == digits || !value) return nullptr;
        handles[i] = value;
    }
    return IsEnd(*p) ? p : nullptr;
}

RemoverMode ParseRemoverSwitches(const char16_t* commandLine, uintptr_t* handles) {
    const char16_t* p = SkipBlanks(commandLine);
    // A quoted program name may contain blanks, so it ends at the closing quote rather than at the
    // first blank.
    if (*p == u'"') {
        for (++p; *p && *p != u'"'; ++p) {
        }
        if (*p) ++p;
    } else {
        while (!IsEnd(*p)) ++p;
    }
    p = SkipBlanks(p);
    uint32_t i = 0;
    while (i < 6 && FoldCase(p[i]) == STALE_SWITCH[i]) ++i;
    if (i == 6 && IsEnd(p[i])) return *SkipBlanks(p + i) ? REMOVER_BAD_SWITCH : REMOVER_STALE;
    i = 0;
    while (i < FINISH_SWITCH_LENGTH && FoldCase(p[i]) == FINISH_SWITCH[i]) ++i;
    if (i == FINISH_SWITCH_LENGTH) {  // alone, as the remover writes it
        const char16_t* end = ParseHandles(p + i, handles);
        return end && !*SkipBlanks(end) ? REMOVER_FINISH : REMOVER_BAD_SWITCH;
    }
    RemoverMode mode = REMOVER_INTERACTIVE;
    // Repeated /S is accepted; one unknown word refuses the whole line, even after a valid /S.
    for (; *p; p = SkipBlanks(p)) {
        bool silent = (p[0] == u'/' || p[0] == u'-') && FoldCase(p[1]) == u'S' && IsEnd(p[2]);
        if (!silent) return REMOVER_BAD_SWITCH;
        mode = REMOVER_SILENT;
        p += 2;
    }
    return mode;
}

bool FormatFinishCommand(char16_t* out, uint32_t capacity, const char16_t* program, const uintptr_t* handles) {
    uint32_t n = BuildCommandText(out, capacity, program, u"/finish:");
    bool fits = n > 0;
    for (uint32_t i = 0; fits && i < FINISH_HANDLES; ++i) {
        char16_t digits[12];
        FormatCount(digits, static_cast<uint32_t>(handles[i]));
        fits = (!i || AppendText(out, capacity, &n, u":")) && AppendText(out, capacity, &n, digits);
    }
    return fits;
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
    // For product "Foo" the tail is 7 units: in "C:\Foo.lnk" (10 units) the backslash must stand
    // at index 2.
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
    // What is left of the longer text: "C:\App" against "C:\App\" leaves one backslash and
    // matches, while "C:\App\x" leaves "\x" and does not.
    const char16_t* rest = a[i] ? a + i : b + i;
    return !rest[0] || (rest[0] == u'\\' && !rest[1]);
}

uint32_t FormatCount(char16_t* out, uint32_t count) {
    char16_t digits[10];
    uint32_t n = 0;
    // Digits arrive lowest first, 305 as 5, 0, 3, and are reversed below; testing after the step
    // makes 0 give one digit.
    do digits[n++] = static_cast<char16_t>(u'0' + count % 10);
    while (count /= 10);
    for (uint32_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = 0;
    return n;
}
