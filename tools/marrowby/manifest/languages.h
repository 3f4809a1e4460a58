// The translations that ship with the builder. English is compiled in: it is the
// default language and fills every slot a manifest's own language leaves out, so the
// builder works without its data files. The others are TOML files, one per language,
// named after the language's tag (de.toml, pt-BR.toml), in the languages folder that
// is installed beside the stub.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "block/rules.h"

namespace marrowby {

struct BuiltInLanguage {
    std::string tag;          // "de", "pt-BR"
    std::string englishName;  // "German"
    LanguageTexts texts;      // LANGID, the name the package stores (the endonym), 23 texts
};

class LanguageCatalog {
  public:
    // English only.
    LanguageCatalog();
    // English and every *.toml of dir. Throws Error naming the file and the key when a
    // file is not a complete, valid translation. A folder that does not exist gives
    // English only; folder() then tells where the translations were looked for.
    static LanguageCatalog Load(const std::filesystem::path& dir);

    // The language of a tag, compared without regard to case; nullptr when unknown.
    const BuiltInLanguage* Find(std::string_view tag) const;
    const std::vector<BuiltInLanguage>& languages() const { return languages_; }
    const std::filesystem::path& folder() const { return folder_; }
    bool loaded() const { return loaded_; }

  private:
    std::vector<BuiltInLanguage> languages_;
    std::filesystem::path folder_;
    bool loaded_ = false;  // whether folder_ existed
};

}  // namespace marrowby
