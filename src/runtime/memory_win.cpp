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
