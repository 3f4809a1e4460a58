// The builtin remover in a package: uninstall.exe from beside the stub, and its data
// file, uninstall.dat, made from the package itself.
#pragma once

#include <filesystem>

#include "base/bytes.h"
#include "block/package.h"

namespace marrowby {

inline constexpr char REMOVER_PROGRAM_NAME[] = "uninstall.exe";
inline constexpr char REMOVER_DATA_NAME[] = "uninstall.dat";

// The remover beside the stub. Throws Error when it is missing.
std::filesystem::path FindRemover(const std::filesystem::path& stubPath);

// uninstall.dat for the package: its settings, every entry's name and flags for every
// Windows version and architecture (no contents), the remover's texts in each of its
// languages. Throws Error when the block would be too large.
Bytes RemoverData(const PackageSpec& package);

// Gives the package's two remover entries, which the manifest planned, their contents:
// the program and the data made from the package as it is then.
void FillRemover(PackageSpec& package, const Bytes& program);

// The remover's texts for a LANGID: the built-in translation, else English. Slots the
// remover does not use are empty; the admin and running-copy prompts are the wizard's.
UiStrings RemoverTexts(uint16_t langId, const UiStrings& wizard);

}  // namespace marrowby
