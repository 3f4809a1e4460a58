// The C runtime pieces that the compiler and liblzma expect, over the process heap.
// Built with -fno-builtin so that the loops below are not turned back into calls.
#include <windows.h>

#include "runtime/memory.h"

extern "C" {

// The string instructions are both the smallest and, on current processors, fast
// copies: the decoder's output goes through memcpy.
void* memcpy(void* dst, const void* src, size_t n) {
    void* d = dst;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    if (d <= s || d >= s + n) return memcpy(dst, src, n);
    while (n--) d[n] = s[n];
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    void* d = dst;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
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
