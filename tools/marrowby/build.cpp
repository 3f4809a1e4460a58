#include "build.h"

namespace marrowby {

Bytes BuildInstaller(const BuildPlan& plan, std::span<const uint8_t> stub, const std::string& stubName,
                     const Progress& progress) {
    CheckStub(stub, stubName);
    Bytes block = WriteBlock(plan.package, MaxBlockSize(stub.size()));
    Bytes region = CompressRegion(block, plan.lzma, progress);
    uint32_t size = static_cast<uint32_t>(block.size());
    return AssembleInstaller(stub, region, ByteSum(block.data(), size), size);
}

}  // namespace marrowby
