// The host probe's rules, apart from the system calls that feed them.
#include "host/host.h"

#include "runtime/state.h"

// Machine types and processor architectures as the system reports them.
enum : uint16_t {
    MACHINE_I386 = 0x014C,
    MACHINE_AMD64 = 0x8664,
    MACHINE_ARM64 = 0xAA64,
    PROCESSOR_INTEL = 0,
    PROCESSOR_AMD64 = 9,
    PROCESSOR_ARM64 = 12,
};

// Only major and minor count, so server releases classify with their desktop twins.
uint32_t ClassifyOsVersion(uint32_t major, uint32_t minor) {
    if (major == 5) return minor ? OS_XP : OS_2000;
    if (major == 6) return minor == 0 ? OS_VISTA : minor == 1 ? OS_WIN7 : OS_WIN8;
    if (major == 10) return OS_WIN10;
    if (major > 10) return OS_LATER;
    return 0;
}

uint32_t MapNativeMachine(uint16_t machine) {
    if (machine == MACHINE_I386) return ARCH_X86;
    if (machine == MACHINE_AMD64) return ARCH_X64;
    if (machine == MACHINE_ARM64) return ARCH_ARM64;
    return 0;
}

uint32_t MapProcessorArchitecture(uint16_t processor) {
    if (processor == PROCESSOR_INTEL) return ARCH_X86;
    if (processor == PROCESSOR_AMD64) return ARCH_X64;
    if (processor == PROCESSOR_ARM64) return ARCH_ARM64;
    return 0;
}

// On 64-bit Windows the view is always named explicitly, so that a 32-bit process
// reads and writes the registry the package asked for; elsewhere the default holds.
uint32_t SelectRegistryView(int wants64BitView) {
    uint32_t view = 0;
    if (g_state.host.arch & (ARCH_X64 | ARCH_ARM64)) view = wants64BitView ? VIEW_64KEY : VIEW_32KEY;
    g_state.host.registryView = view;
    return view;
}
