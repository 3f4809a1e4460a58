// The Windows side of builder_fixture.h's file times.
#include <windows.h>

#include <cstdint>
#include <filesystem>

namespace builder_test {
namespace fs = std::filesystem;

bool SetUnixTime(const fs::path& path, int64_t seconds, int64_t nanoseconds) {
    // FILETIME counts 100 ns steps from 1601, and the constant is 1970 on that scale. One second
    // and 250 ns add 10000000 + 2 steps. Seconds before 1970 wrap in unsigned arithmetic and still
    // sum correctly.
    uint64_t ticks = 116444736000000000ull + seconds * 10000000ull + nanoseconds / 100;
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    bool ok = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return ok;
}

int64_t UnixSeconds(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    uint64_t ticks =
        static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    // Whole seconds since 1601, less the 11644473600 up to 1970; the fraction is dropped.
    return static_cast<int64_t>(ticks / 10000000) - 11644473600;
}

}  // namespace builder_test
