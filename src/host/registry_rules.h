// The registry's portable rules: the product's uninstall key path and registry texts.
#pragma once

#include <stdint.h>

enum : uint32_t { UNINSTALL_KEY_ROOT_LENGTH = 52 };  // the path's fixed part, in bytes

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\" + the low byte of each unit
// of productName (a low byte of zero or of a backslash becomes '_'); capacity is at
// least UNINSTALL_KEY_ROOT_LENGTH + 1 bytes. When the path does not fit, buf is left
// empty and the result is false.
bool BuildUninstallKeyPathFrom(char* buf, uint32_t capacity, const char16_t* productName);

// Takes a registry value read as raw data (bytes of it in buffer, which holds capacity
// units) as a text: only REG_SZ and REG_EXPAND_SZ count, and one stored without its
// terminator is terminated when there is room. Otherwise buffer is emptied and the
// result is false: the value counts as missing.
bool AcceptRegistryText(uint32_t type, char16_t* buffer, uint32_t bytes, uint32_t capacity);
