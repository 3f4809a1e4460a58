// The manifest's languages: [package] languages picks built-in languages by tag; each
// [[language]] changes one of those (same tag) or adds one: built-in (tag), built-in
// texts under another LANGID (tag and langid), or the manifest's own (langid).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "manifest/languages.h"
#include "manifest/manifest_table.h"

namespace marrowby::manifest {

struct PlannedLanguage {
    LanguageTexts texts;
    std::string key;  // the table or list item that gives it; empty: the built-in English
    std::string tag;  // built-in languages only
    bool changed = false;
    std::array<bool, UI_STRING_COUNT> given{};  // the slots whose texts the manifest writes
};

// The package's languages in order; English alone when the manifest names none.
// Throws KeyError for an unknown tag, a LANGID Windows does not know, or two languages
// of one LANGID.
std::vector<PlannedLanguage> ReadLanguages(const Table& root, const Table& packageTable,
                                           const LanguageCatalog& catalog);

// Copies of a language's texts under the LANGIDs whose users expect them, where the
// installer's choice (the same LANGID, else the first of the same primary language)
// would give those users another language of the package: Taiwan's Traditional Chinese
// for Hong Kong and Macao, Bokmål for Nynorsk. They go last, where only their exact
// LANGID reaches them. Returns how many were added.
size_t AddLanguageCopies(std::vector<LanguageTexts>& languages);

// The default (language 0) is only fallen back to, never compared: its own users get
// another language of its primary language when the package has one after it. The
// warning then, naming both; nullopt when its users get it.
std::optional<std::string> DefaultLanguageWarning(const std::vector<PlannedLanguage>& languages);

// What a language's keys in messages start with: "language[1]." for a [[language]]
// table, "package.languages[0] (built-in \"de\") " for a listed one.
std::string LanguageKeyPrefix(const PlannedLanguage& language);

}  // namespace marrowby::manifest
