// The host probe's system calls; the mapping rules are in host.cpp.
#include <windows.h>

#include "host/host.h"
#include "runtime/state.h"

// Fills the host's architecture and version class from kernel32 queries, mapped by host.cpp's
// rules, and switches WOW64 file redirection off and back on. ProbeHost must run before
// SelectRegistryView, which reads the architecture.
typedef BOOL(WINAPI* IsWow64Process2Fn)(HANDLE, USHORT*, USHORT*);
typedef BOOL(WINAPI* RedirectionFn)(PVOID);
typedef BOOL(WINAPI* DisableRedirectionFn)(PVOID*);

// Looked up at every call: older Windows releases lack these functions.
void* Kernel32Function(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), name));
}

static uint32_t DetectOsClass() {
    OSVERSIONINFOW info = {};
    // Five DWORDs and 128 UTF-16 units: 20 + 256 = 276.
    static_assert(sizeof(info) == 276, "OSVERSIONINFOW size");
    info.dwOSVersionInfoSize = sizeof(info);
    // Without a manifest declaring Windows 10 support, this reports 6.2 there, hence OS_WIN8. On
    // failure the zeros classify as 0.
    GetVersionExW(&info);
    return ClassifyOsVersion(info.dwMajorVersion, info.dwMinorVersion);
}

static uint32_t DetectArchitecture() {
    // Asked first, because on ARM64 GetNativeSystemInfo can describe the emulated processor to an
    // x86 process.
    auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(Kernel32Function("IsWow64Process2"));
    USHORT processMachine = 0, nativeMachine = 0;
    if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine)) {
        return MapNativeMachine(nativeMachine);
    }
    SYSTEM_INFO info = {};
    GetNativeSystemInfo(&info);
    return MapProcessorArchitecture(info.wProcessorArchitecture);
}

void ProbeHost() {
    g_state.host.arch = DetectArchitecture();
    g_state.host.osClass = DetectOsClass();
}

bool DisableFsRedirection(void** token) {
    auto disable = reinterpret_cast<DisableRedirectionFn>(Kernel32Function("Wow64DisableWow64FsRedirection"));
    return disable && disable(token);
}

// Redirection is per thread: pass the token from DisableFsRedirection on the same thread.
bool RevertFsRedirection(void* token) {
    auto revert = reinterpret_cast<RedirectionFn>(Kernel32Function("Wow64RevertWow64FsRedirection"));
    return revert && revert(token);
}
