// Loading the built-in translations from their TOML files, English compiled in.
#include "manifest/languages.h"

#include <algorithm>
#include <toml++/toml.h>

#include "base/error.h"
#include "os/platform.h"
#include "base/names.h"
#include "os/text.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

bool SameTag(std::string_view a, std::string_view b) {
    // The four-iterator form compares lengths too, so "de" does not equal "de-at" and nothing is
    // read past the shorter tag. The casts are there because tolower is undefined for a negative
    // char.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::u16string WideText(const toml::node* node, const std::string& key) {
    if (!node || !node->is_string()) throw KeyError(key, node ? "must be a string" : "is required");
    std::optional<std::u16string> wide = Utf8ToUtf16(node->as_string()->get());
    if (!wide) throw KeyError(key, "is not valid UTF-8");
    return *wide;
}

// One translation file: langid, name, english_name and all 23 texts, nothing else.
BuiltInLanguage ReadTranslation(const fs::path& file) {
    BuiltInLanguage language;
    language.tag = Utf8(file.stem());
    toml::table table;
    try {
        // Parsing has a try block of its own: its message gets the path here, with line and
        // column, outside the block below whose handler would put the path in front again.
        table = toml::parse_file(Utf8(file));
    } catch (const toml::parse_error& e) {
        const toml::source_position& at = e.source().begin;
        throw Error(Utf8(file) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                    std::string(e.description()));
    }
    try {
        // Runs before any value is read, so a misspelt key is reported by its own name and not as
        // a required one that is absent.
        for (auto&& [key, node] : table)
            if (key != "langid" && key != "name" && key != "english_name" && key != "strings" && key != "remover")
                throw KeyError(std::string(key.str()), "unknown key");
        const toml::node* langId = table.get("langid");
        if (!langId || !langId->is_integer()) throw KeyError("langid", "is required and must be an integer");
        int64_t value = langId->as_integer()->get();
        // The range is tested before the cast, which would cut 0x10409 down to 0x0409, the number
        // of another language.
        if (value < 0 || value > 0xFFFF || !IsKnownLangId(static_cast<uint16_t>(value)))
            throw KeyError("langid", std::to_string(value) + " is no Windows language");
        language.texts.langId = static_cast<uint16_t>(value);
        language.texts.name = WideText(table.get("name"), "name");
        language.englishName = Utf16ToUtf8(WideText(table.get("english_name"), "english_name"));
        const toml::table* strings = table["strings"].as_table();
        if (!strings) throw KeyError("strings", "is required and must be a table");
        for (auto&& [key, node] : *strings)
            if (!SlotByKey(key.str())) throw KeyError("strings." + std::string(key.str()), "unknown key");
        // The loop above refuses extra keys, this one missing ones. Texts are stored by slot
        // number, so SLOT_KEYS must keep the order of the slots.
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s)
            language.texts.strings[s] = WideText(strings->get(SLOT_KEYS[s]), "strings." + std::string(SLOT_KEYS[s]));
        // The builtin remover's texts, every one required as the wizard's are.
        const toml::table* remover = table["remover"].as_table();
        if (!remover) throw KeyError("remover", "is required and must be a table");
        for (auto&& [key, node] : *remover)
            if (!RemoverTextByKey(key.str())) throw KeyError("remover." + std::string(key.str()), "unknown key");
        for (size_t t = 0; t < REMOVER_TEXT_COUNT; ++t) {
            std::string key = "remover." + std::string(REMOVER_KEYS[t]);
            language.texts.remover[t] = WideText(remover->get(REMOVER_KEYS[t]), key);
            if (Problem problem = CheckSlotFormat(language.texts.remover[t])) throw KeyError(key, *problem);
        }
    } catch (const Error& e) {
        // KeyError is given only the key; the path of the file is added here, once for all the
        // checks above.
        throw Error(Utf8(file) + ": " + e.what());
    }
    return language;
}

}  // namespace

LanguageCatalog::LanguageCatalog() {
    // English stands first, so the list is never empty and Find("en") succeeds without a
    // translation folder.
    languages_.push_back(
        {"en", "English", {ENGLISH_LANGID, std::u16string(ENGLISH_NAME), BuiltInEnglish(), BuiltInRemoverEnglish()}});
}

LanguageCatalog LanguageCatalog::Load(const fs::path& dir) {
    LanguageCatalog catalog;
    catalog.folder_ = dir;
    std::error_code ec;
    // A folder that is absent or cannot be examined is no error: the catalog then holds English
    // alone and loaded_ is not set.
    if (!fs::is_directory(dir, ec)) return catalog;
    catalog.loaded_ = true;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".toml") files.push_back(entry.path());
    // When the folder cannot be opened, the iterator starts at its end, the loop finds nothing,
    // and ec holds the reason.
    if (ec) throw Error("cannot read the translations in " + Utf8(dir) + ": " + ec.message());
    std::sort(files.begin(), files.end());  // the order `marrowby languages` lists them in
    for (const fs::path& file : files) {
        BuiltInLanguage language = ReadTranslation(file);
        // The list already holds English, so an en.toml is refused, as is a file that claims
        // ENGLISH_LANGID.
        for (const BuiltInLanguage& other : catalog.languages_) {
            if (SameTag(other.tag, language.tag))
                throw Error(Utf8(file) + ": the tag \"" + language.tag + "\" is taken already");
            if (other.texts.langId == language.texts.langId)
                throw Error(Utf8(file) + ": langid: " + Hex(language.texts.langId, 4) + " is the LANGID of \"" +
                            other.tag + "\" already");
        }
        catalog.languages_.push_back(std::move(language));
    }
    return catalog;
}

// The result points into languages_ and must not outlive the catalog. The whole tag has to match,
// apart from case: nothing falls back from "de-AT" to "de".
const BuiltInLanguage* LanguageCatalog::Find(std::string_view tag) const {
    for (const BuiltInLanguage& language : languages_)
        if (SameTag(language.tag, tag)) return &language;
    return nullptr;
}

}  // namespace marrowby
