// Little-endian fields at explicit offsets. The package is written and read field by
// field through these, never by copying a struct, so that the host's layout and byte
// order cannot leak into the format.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace marrowby {

using Bytes = std::vector<uint8_t>;

inline void PutU8(Bytes& out, size_t at, uint8_t value) {
    out[at] = value;
}
inline void PutU16(Bytes& out, size_t at, uint16_t value) {
    for (int i = 0; i < 2; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutU32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutU64(Bytes& out, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t GetU16(std::span<const uint8_t> in, size_t at) {
    return static_cast<uint16_t>(in[at] | in[at + 1] << 8);
}
inline uint32_t GetU32(std::span<const uint8_t> in, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | in[at + i];
    return value;
}
inline uint64_t GetU64(std::span<const uint8_t> in, size_t at) {
    return GetU32(in, at) | static_cast<uint64_t>(GetU32(in, at + 4)) << 32;
}

}  // namespace marrowby
