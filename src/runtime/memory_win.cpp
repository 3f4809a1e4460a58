// Memory from the process heap: the stub links no C runtime, so these stand in for
// malloc and free.
#include <windows.h>

#include "runtime/memory.h"

void* HeapAllocZero(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes ? bytes : 1);
}

void HeapFreeBlock(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

const uint8_t* ReleasePages(const uint8_t* from, const uint8_t* to) {
    uintptr_t start = (reinterpret_cast<uintptr_t>(from) + MEMORY_PAGE - 1) & ~uintptr_t{MEMORY_PAGE - 1};
    uintptr_t end = reinterpret_cast<uintptr_t>(to) & ~uintptr_t{MEMORY_PAGE - 1};
    if (end <= start) return from;
    VirtualAlloc(reinterpret_cast<void*>(start), end - start, MEM_RESET, PAGE_READWRITE);
    return reinterpret_cast<const uint8_t*>(end);
}
