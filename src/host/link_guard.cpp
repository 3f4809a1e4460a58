// The portable half of the link guard: the walk over an entry's folders, each asked about
// links once, and whether a final path lies below the installation folder.
#include "host/link_guard.h"

static bool StartsWith(const char16_t* text, const char16_t* prefix, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        if (text[i] != prefix[i]) return false;
    return true;
}

static char16_t FoldCase(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool LiesBelow(const char16_t* path, const char16_t* folder) {
    uint32_t i = 0;
    for (; folder[i]; ++i)
        if (FoldCase(path[i]) != FoldCase(folder[i])) return false;
    return i && (folder[i - 1] == u'\\' || path[i] == u'\\');
}

bool HasLinkBelow(const char16_t* path, char16_t* rel, CheckedFolder* checked, IsLinkFn isLink, bool askName) {
    uint32_t start = checked->length && StartsWith(rel, checked->name, checked->length) ? checked->length : 0;
    uint32_t component = start;  // where the current component begins
    for (uint32_t i = start;; ++i) {
        char16_t c = rel[i];
        if (c != u'\\' && c != 0) continue;
        if (i > component && (c || askName)) {
            rel[i] = 0;
            bool link = isLink(path, c != 0);
            rel[i] = c;
            if (link) return true;
        }
        if (!c) break;
        component = i + 1;
    }
    // component is now the length of the entry's folder part, backslash included.
    for (uint32_t i = 0; i < component; ++i) checked->name[i] = rel[i];
    checked->length = component;
    return false;
}

bool IsAsideOf(const char16_t* name, const char16_t* entry) {
    static const char16_t SUFFIX[] = u".TMP";
    uint32_t i = 0;
    for (; entry[i]; ++i)
        if (FoldCase(name[i]) != FoldCase(entry[i])) return false;
    for (uint32_t k = 0; k < 4; ++k)
        if (FoldCase(name[i + k]) != SUFFIX[k]) return false;
    return i && name[i + 4] >= u'a' && name[i + 4] <= u'z' && !name[i + 5];
}
