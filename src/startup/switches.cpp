// The switch parser: a few flags and two values, cut out of the command line in place.
#include "startup/switches.h"

#include "runtime/memory.h"
#include "ui/path_rules.h"

static bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The position after word (lower case) at text, case aside; null when it is not there.
// (Setting bit 0x20 lowers the letters and leaves "=" as it is.)
static char16_t* Match(char16_t* text, const char* word) {
    for (; *word; ++word, ++text) {
        if ((*text | 0x20) != static_cast<unsigned char>(*word)) return nullptr;
    }
    return text;
}

// Cuts the value at p out of the line: quoted, else up to the end of the line
// (restOfLine) or the next blank. Returns where the next switch may begin; null for a
// value that is empty or not closed. (What is glued to a closing quote is read as the
// next switch.)
static char16_t* TakeValue(char16_t* p, char16_t** value, bool restOfLine) {
    bool quoted = *p == u'"';
    char16_t* start = p += quoted;
    while (*p && (quoted ? *p != u'"' : restOfLine || !IsBlank(*p))) ++p;
    if (p == start || (quoted && !*p)) return nullptr;
    if (*p) *p++ = 0;  // the closing quote or the blank
    *value = start;
    return p;
}

enum : uint8_t { VALUE_DESTINATION = 0x40, VALUE_LOG = 0x80 };
// The names, each ending in a zero, longer names before their prefixes; the i-th name
// sets SWITCH_BITS[i].
static const char SWITCH_NAMES[] = "s\0passive\0p\0nodesktop\0d=\0log=";
static const uint8_t SWITCH_BITS[] = {SWITCH_SILENT,     SWITCH_PASSIVE,    SWITCH_PASSIVE,
                                      SWITCH_NO_DESKTOP, VALUE_DESTINATION, VALUE_LOG};

bool ParseSwitches(char16_t* line, Switches* out) {
    // The program's name: quoted up to its closing quote, else up to the first blank.
    char16_t* p = line;
    if (*p == u'"') {
        while (*++p && *p != u'"') {
        }
        if (*p) ++p;
    }
    while (*p && !IsBlank(*p)) ++p;
    bool known = true;
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (!*p) break;
        char16_t* next = nullptr;
        char16_t* destination = nullptr;
        if (*p == u'/' || *p == u'-') {
            const char* name = SWITCH_NAMES;
            for (uint8_t bit : SWITCH_BITS) {
                char16_t* after = Match(p + 1, name);
                while (*name++) {
                }
                if (!after) continue;
                if (bit & (VALUE_DESTINATION | VALUE_LOG)) {
                    next = TakeValue(after, bit == VALUE_LOG ? &out->log : &destination, bit == VALUE_DESTINATION);
                    // Longer than the path field holds: refused, as the page refuses it.
                    if (next && destination) {
                        if (TextLength(destination) >= PATH_ROOM) next = nullptr;
                        CopyText(out->destination, PATH_ROOM, destination);
                    }
                } else if (!*after || IsBlank(*after)) {
                    out->flags |= bit;
                    next = after;
                }
                if (next) break;
            }
        }
        if (!next) {
            // Refused, but read on: a /LOG= further on still gets the refusal.
            known = false;
            next = p;
            while (*next && !IsBlank(*next)) ++next;
        }
        p = next;
    }
    if ((out->flags & SWITCH_UNATTENDED) == SWITCH_UNATTENDED) known = false;
    if (out->destination[0]) {
        uint32_t length = NormalizeInstallPath(out->destination, TextLength(out->destination), PATH_ROOM);
        if (!IsPlausibleInstallPath(out->destination, length)) known = false;
    }
    return known;
}
