// The size every file the builder makes or reads is measured against.
#pragma once

#include <cstdint>

namespace marrowby {

// The installer must stay below 2 GiB: the stub hands positions to the system as
// signed 32-bit offsets.
inline constexpr uint64_t INSTALLER_LIMIT = uint64_t{1} << 31;

}  // namespace marrowby
