// marrowby preview: a picture of every wizard page of an installer, in each of its
// languages, taken under Wine on an Xvfb display of its own, in a scratch Wine prefix
// that is removed afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/languages.h"

namespace marrowby {

// The pages in the order the wizard shows them, as the PNGs are named: wizard-<page>.png.
inline constexpr const char* PREVIEW_PAGES[] = {"license", "destination", "installing", "done", "failed"};
// The builtin remover's window, shown for a package that installs it: remover.png.
inline constexpr const char* REMOVER_PAGE = "remover";

// One --lang, as given and as the LANGID it names (see ParseLanguageOption).
struct LanguageOption {
    std::string text;
    uint16_t langId = 0;
};

struct PreviewOptions {
    std::filesystem::path installer;
    std::filesystem::path output;           // DIR: DIR/<tag>/wizard-<page>.png
    std::vector<LanguageOption> languages;  // --lang; none: every language
    std::filesystem::path driver;           // preview-driver.exe
    const LanguageCatalog* catalog = nullptr;
};

// The LANGID --lang names: a built-in tag ("de", "pt-BR") or a number ("0x0407", "1031");
// nullopt when it is neither.
std::optional<uint16_t> ParseLanguageOption(const std::string& text, const LanguageCatalog& catalog);

// The folder name of a language's pictures: its built-in tag, else "0x" and 4 hex digits.
std::string LanguageFolder(uint16_t langId, const LanguageCatalog& catalog);

// A locale's name as `locale -a` spells it and as LC_ALL takes it compare equal in this
// form: lower case, the code set without '-' ("de_DE.UTF-8" and "de_DE.utf8").
std::string NormalLocaleName(std::string_view name);

// The locale under which the installer shows language `index` of the package: its own
// LANGID's if that works, else one of the same primary language, else (for language 0,
// the fallback) any; the first such that the host has. `missing` names the first one
// that would show it when the host has none of them; both null when no locale shows it.
struct LocaleChoice {
    const char* locale = nullptr;
    const char* missing = nullptr;
};
LocaleChoice LocaleShowing(const std::vector<LanguageTexts>& languages, size_t index,
                           const std::function<bool(const char*)>& hostHas);

// Takes the pictures; progress and what was saved go to out, warnings to err. Returns
// true when every page that the package has was saved and no language was skipped. Throws Error when it cannot run
// at all (no Wine, no Xvfb, a language the package lacks).
bool Preview(const PreviewOptions& options, std::ostream& out, std::ostream& err);

}  // namespace marrowby
