// The host probe's rules: version classes, architecture mapping, registry view.
#include <gtest/gtest.h>

#include "host/host.h"
#include "runtime/state.h"

// An expected 0 stands for a version without a class. Majors 7 to 9 get it, since they lie between
// known versions, while majors above 10 count as later. An unknown minor such as 6.9 or 10.7 falls
// into the newest class of its major.
TEST(ClassifyOsVersion, MapsReportedVersionsToClasses) {
    struct Case {
        uint32_t major, minor, expected;
    };
    const Case cases[] = {
        {5, 0, OS_2000},   {5, 1, OS_XP},     {5, 2, OS_XP},                        // XP x64 and Server 2003 are 5.2
        {6, 0, OS_VISTA},  {6, 1, OS_WIN7},   {6, 2, OS_WIN8},    {6, 3, OS_WIN8},  // 8.1
        {6, 9, OS_WIN8},   {10, 0, OS_WIN10}, {10, 7, OS_WIN10},                    // 11 reports 10.0 as well
        {11, 0, OS_LATER}, {11, 3, OS_LATER}, {200, 0, OS_LATER}, {0xFFFFFFFF, 0, OS_LATER},
        {7, 0, 0},         {8, 1, 0},         {9, 0, 0},          {4, 0, 0},
        {4, 10, 0},        {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyOsVersion(c.major, c.minor), c.expected) << c.major << "." << c.minor;
    }
}

TEST(HostArchitecture, MapsMachineTypesAndProcessorArchitectures) {
    // The two mappings take different code sets: 0 is no machine type here, yet it means x86 as a
    // processor architecture below.
    EXPECT_EQ(MapNativeMachine(0x014C), ARCH_X86);
    EXPECT_EQ(MapNativeMachine(0x8664), ARCH_X64);
    EXPECT_EQ(MapNativeMachine(0xAA64), ARCH_ARM64);
    EXPECT_EQ(MapNativeMachine(0x0200), 0u);  // Itanium
    EXPECT_EQ(MapNativeMachine(0), 0u);
    EXPECT_EQ(MapNativeMachine(0x01C4), 0u);  // ARMv7

    EXPECT_EQ(MapProcessorArchitecture(0), ARCH_X86);
    EXPECT_EQ(MapProcessorArchitecture(9), ARCH_X64);
    EXPECT_EQ(MapProcessorArchitecture(12), ARCH_ARM64);
    EXPECT_EQ(MapProcessorArchitecture(6), 0u);  // Itanium
    EXPECT_EQ(MapProcessorArchitecture(5), 0u);  // 32-bit ARM
    EXPECT_EQ(MapProcessorArchitecture(0xFFFF), 0u);
}

TEST(SelectRegistryView, NamesTheViewOnlyOn64BitHosts) {
    struct Case {
        uint32_t arch;
        int wants64;
        uint32_t expected;
    };
    // Without a 64-bit architecture the view is 0 whatever is wanted, and an undetermined
    // architecture (0) is treated the same way.
    const Case cases[] = {
        {ARCH_X86, 0, 0},
        {ARCH_X86, 1, 0},
        {0, 1, 0},
        {ARCH_X64, 0, VIEW_32KEY},
        {ARCH_X64, 1, VIEW_64KEY},
        {ARCH_ARM64, 0, VIEW_32KEY},
        {ARCH_ARM64, 1, VIEW_64KEY},
    };
    for (const Case& c : cases) {
        g_state.host = {};
        g_state.host.arch = c.arch;
        // Seeds a wrong value after the reset; otherwise the rows expecting 0 would pass even if
        // the call stored nothing.
        g_state.host.registryView = 0xDEAD;
        EXPECT_EQ(SelectRegistryView(c.wants64), c.expected) << c.arch << " " << c.wants64;
        EXPECT_EQ(g_state.host.registryView, c.expected);
    }
    // The state is global, so it is cleared to keep the last row's architecture from reaching
    // other tests.
    g_state.host = {};
}
