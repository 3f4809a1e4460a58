// Native builds have no system table: this stand-in folds the scripts the tests name
// (ASCII, Latin-1, Greek, Cyrillic) as the system's table does.
#include "package/name_list.h"

char16_t FoldNameUnit(char16_t c) {
    bool latin = (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
    bool greek = c >= 0x3B1 && c <= 0x3CB && c != 0x3C2;
    bool cyrillic = c >= 0x430 && c <= 0x44F;
    if (latin || greek || cyrillic) return static_cast<char16_t>(c - 0x20);
    if (c == 0x3C2) return 0x3A3;                                          // final sigma
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);  // ѐ to џ
    if (c == 0xFF) return 0x178;
    return c;
}
