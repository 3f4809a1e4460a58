// What the running system is: version class, architecture, registry view, redirection.
#pragma once

#include <stdint.h>

// Portable rules.
uint32_t ClassifyOsVersion(uint32_t major, uint32_t minor);
uint32_t MapNativeMachine(uint16_t machine);            // IsWow64Process2's native machine
uint32_t MapProcessorArchitecture(uint16_t processor);  // GetNativeSystemInfo's wProcessorArchitecture
// Stores the view in g_state.host.registryView and returns it; needs host.arch.
uint32_t SelectRegistryView(int wants64BitView);

enum : uint32_t { VIEW_64KEY = 0x100, VIEW_32KEY = 0x200 };  // KEY_WOW64_64KEY, KEY_WOW64_32KEY

// Win32 edge.
// kernel32's function of that name, or null where this Windows lacks it.
void* Kernel32Function(const char* name);
// Detects the version class and the architecture into g_state.host.
void ProbeHost();
// Both false where the system has no redirection (32-bit Windows).
bool DisableFsRedirection(void** token);
bool RevertFsRedirection(void* token);
