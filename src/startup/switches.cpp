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

// Cuts the value at p out of the line: quoted, else up to end (a space, or the zero at
// the end of the line). Returns where the next switch may begin; null for a value that is
// empty or not closed. (What is glued to a closing quote is read as the next switch.)
static char16_t* TakeValue(char16_t* p, char16_t** value, char16_t end) {
    if (*p == u'"') {
        end = u'"';
        ++p;
    }
    char16_t* start = p;
    while (*p && *p != end) ++p;
    if (p == start || (end == u'"' && !*p)) return nullptr;
    if (*p) *p++ = 0;  // the closing quote or the space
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
    // The program's name: up to the first blank outside quotes.
    char16_t* p = line;
    for (bool quoted = false; *p && (quoted || !IsBlank(*p)); ++p) quoted ^= *p == u'"';
    bool known = true;
    char16_t* destination = nullptr;
    while (*p) {
        if (IsBlank(*p)) {
            ++p;
            continue;
        }
        char16_t* next = nullptr;
        if (*p == u'/' || *p == u'-') {
            const char* name = SWITCH_NAMES;
            for (uint8_t bit : SWITCH_BITS) {
                char16_t* after = Match(p + 1, name);
                while (*name++) {
                }
                if (!after) continue;
                if (bit & (VALUE_DESTINATION | VALUE_LOG)) {
                    next = bit == VALUE_LOG ? TakeValue(after, &out->log, u' ') : TakeValue(after, &destination, 0);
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
            for (next = p; *next && !IsBlank(*next);) ++next;
        }
        p = next;
    }
    if ((out->flags & SWITCH_UNATTENDED) == SWITCH_UNATTENDED) known = false;
    if (destination) {
        // Longer than the path field holds: refused, as the page refuses it.
        uint32_t length = TextLength(destination);
        if (length >= PATH_ROOM) return false;
        CopyText(out->destination, PATH_ROOM, destination);
        length = NormalizeInstallPath(out->destination, length, PATH_ROOM);
        if (!IsPlausibleInstallPath(out->destination, length)) known = false;
    }
    return known;
}
