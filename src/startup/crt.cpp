// The C runtime pieces that the compiler and liblzma expect, over the process heap.
// Built with -fno-builtin so that the loops below are not turned back into calls.
#include <windows.h>

#include "startup/memory.h"

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    while (n--) *d++ = static_cast<unsigned char>(value);
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (; n; --n, ++x, ++y) {
        if (*x != *y) return *x - *y;
    }
    return 0;
}

void* malloc(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n ? n : 1); }
void* calloc(size_t count, size_t size) {
    // Overflow of count * size would hand back a block smaller than asked for.
    if (size && count > static_cast<size_t>(-1) / size) return nullptr;
    return HeapAllocZero(count * size);
}
void free(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

}  // extern "C"
