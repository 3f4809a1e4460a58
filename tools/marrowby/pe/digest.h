// The hashes an Authenticode signature names (SHA-1, SHA-256, SHA-384, SHA-512), written
// here so that an image digest is the same code on every platform; only the check of a
// signature with a public key takes the system's library (pe/public_key.h).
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
