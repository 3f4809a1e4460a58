// The package's file times are FILETIMEs: 100 ns ticks since 1601-01-01 UTC.
#pragma once

#include <cstdint>

namespace marrowby {

inline constexpr uint64_t FILETIME_TICKS_PER_SECOND = 10000000;
inline constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;  // 1970-01-01 in FILETIME units

// A time before 1601 becomes 0.
inline uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    int64_t ticks = seconds * int64_t{FILETIME_TICKS_PER_SECOND} + nanoseconds / 100;
    if (ticks < -static_cast<int64_t>(FILETIME_UNIX_EPOCH)) return 0;
    return FILETIME_UNIX_EPOCH + ticks;
}

struct UnixTime {
    int64_t seconds;      // since 1970-01-01 UTC, negative before it
    int64_t nanoseconds;  // 0..999999999, added to seconds
};

inline UnixTime UnixFromFileTime(uint64_t filetime) {
    return {static_cast<int64_t>(filetime / FILETIME_TICKS_PER_SECOND) -
                static_cast<int64_t>(FILETIME_UNIX_EPOCH / FILETIME_TICKS_PER_SECOND),
            static_cast<int64_t>(filetime % FILETIME_TICKS_PER_SECOND) * 100};
}

}  // namespace marrowby
