// The installer's own loader (the portable core's LoadPackageBlock) run by the builder on
// an installer's bytes, as the installer would run it on itself, with the builder's code
// pages for the names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "package/package.h"

namespace marrowby {

// Loads the package as the installer does: the tail in front of E (the security entry,
// else the end of the file), the region the trailer names, the decode, the byte sum and
// the catalog walk. block, when it has unpackedSize bytes, is decoded into (verify hands
// it the block its own reader decoded, which a sound package leaves as it was); otherwise
// one is taken for the call. namesCodePage stands for the machine's ANSI code page of a
// header that records none.
LoadResult RunStubLoader(std::span<const uint8_t> file, uint32_t namesCodePage, std::span<uint8_t> block = {});

// While one lives, the portable core's text conversion (the catalog walk's names and
// license text) is the builder's: the header's code page, or machineCodePage for a
// header that records none. One at a time.
class BuilderTextHook {
  public:
    explicit BuilderTextHook(uint32_t machineCodePage);
    ~BuilderTextHook();
    BuilderTextHook(const BuilderTextHook&) = delete;
    BuilderTextHook& operator=(const BuilderTextHook&) = delete;
};

// The loader's verdict for people: "loads the package", "refuses it: ...".
std::string StubVerdictShown(LoadResult result);

}  // namespace marrowby
