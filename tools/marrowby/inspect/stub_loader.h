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

// What the installer writes into the product's uninstall key, by its own rules on the
// package as its loader reads it.
struct UninstallEntry {
    std::string keyName;     // the key's name below ...\Uninstall: the product name's low bytes
    bool asciiName = false;  // the name, and so the key's name, is the same in every code page
    std::u16string displayName, displayVersion, publisher;
    std::u16string mainExe;      // the main program's name, as the installer resolves it
    bool launchCommand = false;  // the package starts a launch command of its own instead
};

// Runs the loader as RunStubLoader does and, when it loads the package, fills entry.
LoadResult ReadUninstallEntry(std::span<const uint8_t> file, uint32_t namesCodePage, UninstallEntry& entry);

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
