// The few runtime pieces the stub needs without a C runtime. The portable core uses
// them too; native builds map them onto the C library.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Process-heap memory, zeroed; null when there is none.
void* HeapAllocZero(size_t bytes);
void HeapFreeBlock(void* p);

uint32_t TextLength(const char16_t* text);  // units before the terminator
// Copies at most capacity - 1 units and always terminates (capacity > 0);
// returns the units copied.
uint32_t CopyText(char16_t* out, uint32_t capacity, const char16_t* text);
