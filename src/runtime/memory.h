// The few runtime pieces the stub needs without a C runtime. The portable core uses
// them too; native builds map them onto the C library.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Process-heap memory, zeroed; null when there is none.
void* HeapAllocZero(size_t bytes);
void HeapFreeBlock(void* p);

enum : uint32_t { MEMORY_PAGE = 4096 };  // the page size of every Windows that runs the installer
// Gives the whole pages between from and to back to the system: their contents are of no
// further interest, and they stay usable. Returns where the next release may begin (to,
// down to its page). Native builds keep them.
const uint8_t* ReleasePages(const uint8_t* from, const uint8_t* to);

uint32_t TextLength(const char16_t* text);  // units before the terminator
// Copies at most capacity - 1 units and always terminates (capacity > 0);
// returns the units copied.
uint32_t CopyText(char16_t* out, uint32_t capacity, const char16_t* text);
// Appends text at *length (which must be below capacity), as much as fits, always
// terminated; *length becomes the new length. True when the whole text fitted.
bool AppendText(char16_t* out, uint32_t capacity, uint32_t* length, const char16_t* text);

// The last unit equal to ch, searching from the end back to the first unit; null
// when there is none.
char16_t* FindLastChar(char16_t* text, char16_t ch);

// A double quote, path, a double quote; then, when args is not null, one space and
// args. Returns the length, or 0 when the text with its terminator does not fit.
// With args "" the result is the head of the configuration command, ready for its
// formatted arguments.
uint32_t BuildCommandText(char16_t* out, uint32_t capacity, const char16_t* path, const char16_t* args);
