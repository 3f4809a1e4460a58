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
// languages, and mainArgs (the product's clean-up run) as its uninstall arguments.
// Throws Error when the block would be too large.
Bytes RemoverData(const PackageSpec& package, const std::u16string& mainArgs = {});

// Gives the package's two remover entries, which the manifest planned, their contents:
// the program and the data made from the package as it is then.
void FillRemover(PackageSpec& package, const Bytes& program, const std::u16string& mainArgs);

// The remover's slots for a language: its remover texts (English's where one is empty),
// and the wizard's Cancel, Close, admin and running-copy texts. The other slots are empty.
UiStrings RemoverTexts(const LanguageTexts& language);

}  // namespace marrowby
