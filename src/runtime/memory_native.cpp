// Native builds (unit tests, fuzzers) take the stub's memory from the C library.
#include <stdlib.h>

#include "runtime/memory.h"

void* HeapAllocZero(size_t bytes) {
    return calloc(1, bytes ? bytes : 1);
}
void HeapFreeBlock(void* p) {
    free(p);
}
const uint8_t* ReleasePages(const uint8_t* from, const uint8_t*) {
    return from;
}
