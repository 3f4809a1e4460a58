// Reading registry values; every access carries the host's view bits.
#include "host/registry.h"

#include "runtime/state.h"
#include "runtime/wide.h"

// Opens machine keys for reading and fetches their texts, leaving the path and text rules to
// registry_rules.cpp.
const wchar_t INSTALL_LOCATION_VALUE[] = L"InstallLocation";
const wchar_t DISPLAY_VERSION_VALUE[] = L"DisplayVersion";

bool BuildUninstallKeyPath(char* buf) {
    return BuildUninstallKeyPathFrom(buf, UNINSTALL_KEY_ROOM, GetSetting(SETTING_PRODUCT_NAME));
}

HKEY OpenMachineKey(const char* path) {
    HKEY key;
    // The caller owns the opened key and must close it.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | g_state.host.registryView, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

DWORD ReadRegistryText(HKEY key, const wchar_t* name, wchar_t* out, UINT capacity, DWORD* bytes) {
    DWORD type = 0;
    *bytes = capacity * sizeof(wchar_t);
    // *bytes goes in as the buffer's size; a longer value fails here and counts as missing.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), bytes) != ERROR_SUCCESS) {
        out[0] = 0;
        return 0;
    }
    // Stored data may lack its terminator: 6 bytes in a 4-unit buffer get a zero at index 3.
    return AcceptRegistryText(type, AsUtf16(out), *bytes, capacity) ? type : 0;
}
