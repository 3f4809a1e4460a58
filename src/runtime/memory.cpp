// The text and memory pieces that need no system call, shared by the stub and the
// native builds.
#include "runtime/memory.h"

uint32_t TextLength(const char16_t* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

uint32_t CopyText(char16_t* out, uint32_t capacity, const char16_t* text) {
    uint32_t n = 0;
    // With capacity 4, "abcd" stops at n = 3, leaving out[3] for the terminator.
    while (n + 1 < capacity && text[n]) {
        out[n] = text[n];
        ++n;
    }
    out[n] = 0;
    return n;
}

bool AppendText(char16_t* out, uint32_t capacity, uint32_t* length, const char16_t* text) {
    // The new length stays below capacity even after a cut, so calls can be chained.
    uint32_t n = CopyText(out + *length, capacity - *length, text);
    *length += n;
    // The first unit not copied is the terminator only when nothing was cut.
    return text[n] == 0;
}

char16_t* FindLastChar(char16_t* text, char16_t ch) {
    // n is one past the unit tested, so the unsigned count ends at 0.
    for (uint32_t n = TextLength(text); n > 0; --n)
        if (text[n - 1] == ch) return text + n - 1;
    return nullptr;
}

uint32_t BuildCommandText(char16_t* out, uint32_t capacity, const char16_t* path, const char16_t* args) {
    uint32_t length = 0;
    // The first piece cut short ends the chain, leaving partial text in out.
    bool fits = AppendText(out, capacity, &length, u"\"") && AppendText(out, capacity, &length, path) &&
                AppendText(out, capacity, &length, u"\"");
    if (fits && args) fits = AppendText(out, capacity, &length, u" ") && AppendText(out, capacity, &length, args);
    return fits ? length : 0;
}
