// Language choice and the texts built from UI strings.
#include "package/strings.h"

#include "runtime/memory.h"

enum : uint16_t { PRIMARY_LANGUAGE_MASK = 0x3FF };  // a LANGID's low 10 bits

// Language 0 is only the fallback and is never compared. An exact match anywhere
// beats a primary-language match; among those the lowest index wins.
void SelectLanguageFor(uint16_t userLangId) {
    uint32_t chosen = 0;
    for (uint32_t i = 1; i < g_state.languageCount; ++i) {
        uint16_t langId = g_state.languages[i].langId;
        if (langId == userLangId) {
            chosen = i;
            break;
        }
        if (!chosen && !((langId ^ userLangId) & PRIMARY_LANGUAGE_MASK)) chosen = i;
    }
    g_state.languageIndex = chosen;
}

const char16_t* GetUiString(uint32_t slot) {
    return g_state.languages[g_state.languageIndex].strings[slot];
}

void FormatProductTitle(char16_t* buffer) {
    uint32_t n = CopyText(buffer, PRODUCT_TITLE_ROOM - 1, GetSetting(SETTING_PRODUCT_NAME));
    buffer[n++] = u' ';
    CopyText(buffer + n, PRODUCT_TITLE_ROOM - n, GetSetting(SETTING_PRODUCT_VERSION));
}

void FormatWindowTitle(char16_t* buffer) {
    char16_t title[PRODUCT_TITLE_ROOM];
    FormatProductTitle(title);
    FormatSlotText(buffer, WINDOW_TITLE_ROOM, GetUiString(S_WINDOW_TITLE), title);
}

uint32_t FormatSlotText(char16_t* out, uint32_t capacity, const char16_t* format, const char16_t* arg) {
    uint32_t n = 0;
    for (const char16_t* p = format; *p && n + 1 < capacity; ++p) {
        if (p[0] == u'%' && p[1] == u's') {
            n += CopyText(out + n, capacity - n, arg);
            ++p;
            continue;
        }
        if (p[0] == u'%' && p[1] == u'%') ++p;
        out[n++] = *p;
    }
    out[n] = 0;
    return n;
}
