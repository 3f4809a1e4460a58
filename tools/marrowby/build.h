// The build command's pipeline: package block, compression, installer file.
#pragma once

#include <span>

#include "container.h"
#include "manifest.h"

namespace marrowby {

// Writes the block, compresses it and appends it to the stub. Throws Error.
Bytes BuildInstaller(const BuildPlan& plan, std::span<const uint8_t> stub, const std::string& stubName,
                     const Progress& progress = {});

}  // namespace marrowby
