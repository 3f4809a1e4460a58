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
    while (n + 1 < capacity && text[n]) {
        out[n] = text[n];
        ++n;
    }
    out[n] = 0;
    return n;
}
