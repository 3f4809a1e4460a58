// Portable rules of the destination folder.
#pragma once

#include <stdint.h>

// Trims leading and trailing spaces of the n units in buffer (in place) and adds one
// backslash when the text does not end with one. Returns the new length, or 0 when
// nothing is left or the result with its terminator would not fit capacity.
uint32_t NormalizeInstallPath(char16_t* buffer, uint32_t n, uint32_t capacity);
// A drive path (second unit a colon) or a network path (two leading backslashes),
// longer than two units.
bool IsPlausibleInstallPath(const char16_t* path, uint32_t length);
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\" + the low byte of each unit
// of productName; false when it does not fit capacity bytes.
bool BuildUninstallKeyPathFrom(char* buf, uint32_t capacity, const char16_t* productName);
void BuildUninstallKeyPath(char* buf);  // from ProductName, UNINSTALL_KEY_ROOM bytes
