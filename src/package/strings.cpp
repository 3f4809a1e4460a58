// Language choice and the texts built from UI strings.
#include "package/strings.h"

#include "package/language_choice.h"

#include "runtime/memory.h"

void SelectLanguageFor(uint16_t userLangId) {
    g_state.languageIndex =
        ChooseLanguage(g_state.languageCount, userLangId, [](uint32_t i) { return g_state.languages[i].langId; });
}

// Reads the index at each call, so a text fetched before SelectLanguageFor stays in the earlier
// language.
const char16_t* GetUiString(uint32_t slot) {
    return g_state.languages[g_state.languageIndex].strings[slot];
}

void FormatProductTitle(char16_t* buffer) {
    // One unit is held back for the space, which leaves the second copy room for at least its
    // terminator.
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
    // The last unit is kept for the terminator, so capacity must be at least 1.
    for (const char16_t* p = format; *p && n + 1 < capacity; ++p) {
        if (p[0] == u'%' && p[1] == u's') {
            n += CopyText(out + n, capacity - n, arg);
            ++p;
            continue;
        }
        // Skips the first of the pair: "5%%" gives "5%", while a lone % is copied as it is.
        if (p[0] == u'%' && p[1] == u'%') ++p;
        out[n++] = *p;
    }
    out[n] = 0;
    return n;
}
