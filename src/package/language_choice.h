// The rule by which the installer picks one of the package's languages for the user's
// LANGID; the builder's preview asks it which locale shows which language.
#pragma once

#include <stdint.h>

enum : uint16_t { PRIMARY_LANGUAGE_MASK = 0x3FF };  // a LANGID's low 10 bits

// Language 0 is only the fallback and is never compared. An exact match anywhere
// beats a primary-language match; among those the lowest index wins. langIdAt(i) is the
// LANGID of language i.
template <typename LangIdAt>
uint32_t ChooseLanguage(uint32_t count, uint16_t userLangId, LangIdAt langIdAt) {
    uint32_t chosen = 0;
    for (uint32_t i = 1; i < count; ++i) {
        uint16_t langId = langIdAt(i);
        if (langId == userLangId) return i;
        if (!chosen && !((langId ^ userLangId) & PRIMARY_LANGUAGE_MASK)) chosen = i;
    }
    return chosen;
}
