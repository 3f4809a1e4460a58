// What both systems' text code shares: lone surrogates replaced, file names folded as
// Windows compares them, hex, the code pages no package can use.
#include "os/text.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace marrowby {

std::u16string WithoutLoneSurrogates(std::u16string_view utf16) {
    std::u16string clean(utf16);
    for (size_t i = 0; i < clean.size(); ++i) {
        char16_t u = clean[i];
        bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF)
            ++i;
        else if (high || low)
            clean[i] = 0xFFFD;
    }
    return clean;
}

std::u16string FoldedFileName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB) ||
            (c >= 0x410 && c <= 0x42F))
            c += 0x20;
        else if (c >= 0x400 && c <= 0x40F)
            c += 0x50;
        else if (c == 0x386)
            c = 0x3AC;  // Greek capitals with tonos
        else if (c >= 0x388 && c <= 0x38A)
            c += 0x25;
        else if (c == 0x38C)
            c = 0x3CC;
        else if (c == 0x38E || c == 0x38F)
            c += 0x3F;
        else if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F) ||
                 (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
            c |= 1;  // Cyrillic and Latin pairs: capitals even, small letters odd
        else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            c += c & 1;  // capitals odd
    }
    return folded;
}

std::string Hex(uint64_t value, int width) {
    std::ostringstream s;
    s << "0x" << std::uppercase << std::hex << std::setw(width) << std::setfill('0') << value;
    return s.str();
}

const char* UnusableCodePage(uint32_t number) {
    // MultiByteToWideChar refuses these or gives the machine's own page for them.
    switch (number) {
        case 1:
        case 2:
        case 3:
            return "stands for one of the machine's own code pages (OEM, Mac, thread), not a fixed one";
        case 42:
            return "is the symbol code page, which has no text conversion";
        case 1200:
        case 1201:
            return "is UTF-16, which names and texts of this package cannot use";
        case 12000:
        case 12001:
            return "is UTF-32, which names and texts of this package cannot use";
        case 65000:
            return "is UTF-7, which Windows cannot decode with the flags the installer uses";
    }
    return nullptr;
}

}  // namespace marrowby
