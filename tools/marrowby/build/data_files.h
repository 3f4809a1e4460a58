// Where the builder's data lies: the stub, the translations, the preview's driver.
// Installed, in <prefix>/share/marrowby beside <prefix>/bin/marrowby; in a build tree or
// the Windows zip, beside the binary itself. An environment variable names each instead.
#pragma once

#include <filesystem>
#include <string>

#include "manifest/languages.h"

namespace marrowby {

enum class DataKind { File, Folder };

// The file or folder `name` from the environment variable, else from the first data
// folder that holds it. Without one, a path that does not exist, and *looked says where
// the search went.
std::filesystem::path FindData(const char* environment, const std::string& name, DataKind kind, std::string* looked);

// The stub that --stub names (empty: $MARROWBY_STUB, else the installed one). Throws Error
// when there is none.
std::filesystem::path FindStub(const std::string& option);

// The built-in translations ($MARROWBY_LANGUAGES, else the installed ones). Throws Error.
LanguageCatalog LoadLanguages(std::string* looked);

}  // namespace marrowby
