// Registry access under HKEY_LOCAL_MACHINE, always in the host's registry view.
#pragma once

#include <windows.h>

#include "host/registry_rules.h"

// The product's uninstall key path, from ProductName, in UNINSTALL_KEY_ROOM bytes.
bool BuildUninstallKeyPath(char* buf);
// Value names of the uninstall key that the install run writes and the wizard and the
// remover read back, stored once.
extern const wchar_t INSTALL_LOCATION_VALUE[];
extern const wchar_t DISPLAY_VERSION_VALUE[];
// The key opened for reading, or null.
HKEY OpenMachineKey(const char* path);
// Reads a value as a terminated text of at most capacity units. Returns its type
// (REG_SZ or REG_EXPAND_SZ), or 0 with out emptied when it is missing, of another
// type or too long. bytes receives the size of the data.
DWORD ReadRegistryText(HKEY key, const wchar_t* name, wchar_t* out, UINT capacity, DWORD* bytes);
