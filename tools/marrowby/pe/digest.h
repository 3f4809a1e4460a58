// The hashes an Authenticode signature names (SHA-1, SHA-256, SHA-384, SHA-512), written
// here so that reading and checking a signature needs no crypto library on any platform.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.h"

namespace marrowby {

class Hash {
  public:
    virtual ~Hash() = default;
    virtual void Update(std::span<const uint8_t> data) = 0;
    virtual Bytes Finish() = 0;
};

// "sha1", "sha256", "sha384" or "sha512"; nullptr for any other name.
std::unique_ptr<Hash> NewHash(const std::string& name);

}  // namespace marrowby
