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
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\" + the low byte of each unit
// of productName (a zero low byte becomes '_'); capacity is at least 53 bytes. When
// the path does not fit, buf is left empty and the result is false.
bool BuildUninstallKeyPathFrom(char* buf, uint32_t capacity, const char16_t* productName);
bool BuildUninstallKeyPath(char* buf);  // from ProductName, UNINSTALL_KEY_ROOM bytes

// Takes a registry value read as raw data (bytes of it in buffer, which holds capacity
// units) as a text: only REG_SZ and REG_EXPAND_SZ count, and one stored without its
// terminator is terminated when there is room. Otherwise buffer is emptied and the
// result is false: the value counts as missing.
bool AcceptRegistryText(uint32_t type, char16_t* buffer, uint32_t bytes, uint32_t capacity);
