// Portable rules of the destination folder.
#pragma once

#include <stdint.h>

// Trims leading and trailing spaces of the n units in buffer (in place) and adds one
// backslash when the text does not end with one. Returns the new length, or 0 when
// nothing is left or the result with its terminator would not fit capacity.
uint32_t NormalizeInstallPath(char16_t* buffer, uint32_t n, uint32_t capacity);
// Appends a backslash (unless the text is empty or already ends with one) and name to
// the text in buffer. False, with buffer unchanged, when the result would not fit.
bool AppendProductName(char16_t* buffer, uint32_t capacity, const char16_t* name);
// A drive path (second unit a colon) or a network path (two leading backslashes),
// longer than two units.
bool IsPlausibleInstallPath(const char16_t* path, uint32_t length);
