// The manifest's language list and [[language]] tables merged with the built-in
// translations.
#include "manifest/manifest_languages.h"

#include <algorithm>

#include "base/error.h"
#include "base/names.h"
#include "os/platform.h"
#include "os/text.h"

#include "package/language_choice.h"  // the installer's own choice, shared

namespace marrowby::manifest {
namespace {

const BuiltInLanguage& BuiltIn(const LanguageCatalog& catalog, const std::string& tag, const std::string& key) {
    if (const BuiltInLanguage* language = catalog.Find(tag)) return *language;
    std::string known;
    for (const BuiltInLanguage& l : catalog.languages()) known += (known.empty() ? "" : ", ") + l.tag;
    throw KeyError(key, Quoted(tag) + " is not a built-in language; they are " + known +
                            (catalog.loaded() ? "" : " (no translations at " + Utf8(catalog.folder()) + ")") +
                            "; `marrowby languages` lists them");
}

std::string LanguageName(const PlannedLanguage& language) {
    return language.key.empty() ? "the built-in English" : language.key;
}

std::string LangIdKey(const PlannedLanguage& language) {
    return language.key.starts_with("language[") ? language.key + ".langid" : language.key;
}

// [package] languages: built-in languages by tag, each once.
std::vector<PlannedLanguage> ListedLanguages(const Table& packageTable, const LanguageCatalog& catalog) {
    std::vector<PlannedLanguage> languages;
    std::string listKey = packageTable.Key("languages");
    std::optional<std::vector<std::string>> tags =
        packageTable.Strings("languages", "leave the key out for English alone");
    for (size_t i = 0; tags && i < tags->size(); ++i) {
        const BuiltInLanguage& language = BuiltIn(catalog, (*tags)[i], Indexed(listKey, i));
        for (const PlannedLanguage& other : languages)
            if (other.tag == language.tag)
                throw KeyError(Indexed(listKey, i), Quoted(language.tag) + " is listed twice");
        languages.push_back({language.texts, Indexed(listKey, i), language.tag});
    }
    return languages;
}

// The language a [[language]] table changes, or the one it adds, in `fresh`.
PlannedLanguage* TargetOf(const Table& table, const std::optional<std::string>& tag, std::optional<int64_t> langId,
                          const LanguageCatalog& catalog, std::vector<PlannedLanguage>& languages,
                          PlannedLanguage& fresh) {
    if (!tag) {
        if (!langId) throw KeyError(table.Key("langid"), "is required (or a built-in language's tag)");
        fresh.texts = {0, u"", BuiltInEnglish()};
        return &fresh;
    }
    // With a LANGID of its own the table adds a language that starts from the tag's
    // texts; else it changes the listed language of that tag.
    const BuiltInLanguage& base = BuiltIn(catalog, *tag, table.Key("tag"));
    auto listed = std::find_if(languages.begin(), languages.end(), [&](const PlannedLanguage& l) {
        return l.tag == base.tag && l.texts.langId == base.texts.langId;
    });
    bool changes = listed != languages.end() && (!langId || *langId == base.texts.langId);
    if (changes && listed->changed)
        throw KeyError(table.Key("tag"),
                       Quoted(base.tag) + " is changed by " + listed->key + " already; merge the two");
    if (changes) return &*listed;
    fresh = {base.texts, "", base.tag};
    return &fresh;
}

// One [[language]] table: its LANGID, name and texts over those of the language it
// changes or starts from.
void ReadLanguageTable(const Table& table, const LanguageCatalog& catalog, std::vector<PlannedLanguage>& languages) {
    table.AllowOnly({"tag", "langid", "name", "strings", "remover"});
    std::optional<std::string> tag = table.String("tag");
    std::optional<int64_t> langId = table.Integer("langid", 0, 0xFFFF);
    PlannedLanguage fresh;
    PlannedLanguage* language = TargetOf(table, tag, langId, catalog, languages, fresh);
    language->key = table.Path();
    language->changed = true;
    if (langId) {
        if (!IsKnownLangId(static_cast<uint16_t>(*langId)))
            throw KeyError(table.Key("langid"), Hex(*langId, 4) + " is no Windows language (primary language " +
                                                    Hex(*langId & 0x3FF, 2) + ", sublanguage " +
                                                    std::to_string(*langId >> 10) + "); see Microsoft's LANGID list");
        language->texts.langId = static_cast<uint16_t>(*langId);
    }
    if (std::optional<std::string> name = table.String("name")) language->texts.name = Wide(*name, table.Key("name"));
    Table strings = table.Sub("strings");
    for (std::string_view key : SLOT_KEYS)
        if (std::optional<std::string> text = strings.String(key)) {
            language->texts.strings[*SlotByKey(key)] = Wide(*text, strings.Key(key));
            language->given[*SlotByKey(key)] = true;
        }
    strings.AllowOnly(SLOT_KEYS);
    // The builtin remover's texts, changed as the wizard's are.
    Table remover = table.Sub("remover");
    for (size_t t = 0; t < REMOVER_TEXT_COUNT; ++t)
        if (std::optional<std::string> text = remover.String(REMOVER_KEYS[t])) {
            language->texts.remover[t] = Wide(*text, remover.Key(REMOVER_KEYS[t]));
            if (Problem problem = CheckSlotFormat(language->texts.remover[t]))
                throw KeyError(remover.Key(REMOVER_KEYS[t]), *problem);
        }
    remover.AllowOnly(REMOVER_KEYS);
    if (language == &fresh) languages.push_back(std::move(fresh));
}

// The installer picks the first language of a LANGID; a second could never be chosen.
void CheckDistinctLangIds(const std::vector<PlannedLanguage>& languages) {
    for (size_t l = 1; l < languages.size(); ++l)
        for (size_t k = 0; k < l; ++k)
            if (languages[l].texts.langId == languages[k].texts.langId)
                throw KeyError(LangIdKey(languages[l]), Hex(languages[l].texts.langId, 4) + " is also the LANGID of " +
                                                            LanguageName(languages[k]) +
                                                            "; the installer could never choose " +
                                                            LanguageName(languages[l]));
}

// The LANGID that users of a primary language's other LANGIDs are to get. Portuguese:
// Portugal's, whose norm the Portuguese-speaking countries but Brazil write (Brazil's
// users have their own LANGID). Chinese: China's Simplified, which Singapore writes too;
// Hong Kong's and Macao's users get Taiwan's Traditional through copies.
constexpr struct { uint16_t primary, langId; } FALLBACKS[] = {{0x16, 0x0816}, {0x04, 0x0804}};

// The installer takes the first language of the user's primary language when none has
// the user's LANGID, and never compares the default (language 0): the fallback moves in
// front of the others of its primary language, the default stays first.
void OrderFallbacks(std::vector<PlannedLanguage>& languages) {
    if (languages.size() < 3) return;
    for (const auto& order : FALLBACKS) {
        uint16_t primary = order.primary, langId = order.langId;  // clang 14's lambdas capture no bindings
        auto first = std::find_if(languages.begin() + 1, languages.end(), [&](const PlannedLanguage& l) {
            return (l.texts.langId & PRIMARY_LANGUAGE_MASK) == primary;
        });
        auto fallback =
            std::find_if(first, languages.end(), [&](const PlannedLanguage& l) { return l.texts.langId == langId; });
        if (fallback != languages.end()) std::rotate(first, fallback, fallback + 1);
    }
}

// The texts of `from` are also the ones for users of `to`.
constexpr struct { uint16_t from, to; } COPIES[] = {{0x0404, 0x0C04}, {0x0404, 0x1404}, {0x0414, 0x0814}};

}  // namespace

size_t AddLanguageCopies(std::vector<LanguageTexts>& languages) {
    size_t added = 0;
    for (auto [from, to] : COPIES) {
        auto langIdAt = [&](uint32_t i) { return languages[i].langId; };
        auto has = [&](uint16_t langId) {
            return std::find_if(languages.begin(), languages.end(),
                                [&](const LanguageTexts& l) { return l.langId == langId; });
        };
        auto source = has(from);
        if (source == languages.end() || has(to) != languages.end()) continue;
        size_t index = static_cast<size_t>(source - languages.begin());
        if (ChooseLanguage(static_cast<uint32_t>(languages.size()), to, langIdAt) == index) continue;
        LanguageTexts copy = *source;
        copy.langId = to;
        languages.push_back(std::move(copy));
        ++added;
    }
    return added;
}

std::optional<std::string> DefaultLanguageWarning(const std::vector<PlannedLanguage>& languages) {
    uint16_t langId = languages[0].texts.langId;
    uint32_t chosen = ChooseLanguage(static_cast<uint32_t>(languages.size()), langId,
                                     [&](uint32_t i) { return languages[i].texts.langId; });
    if (!chosen) return std::nullopt;
    return LangIdKey(languages[0]) + ": " + Hex(langId, 4) + " is the default language, which the installer only " +
           "falls back to: its own users get " + LanguageName(languages[chosen]) + " (" +
           Hex(languages[chosen].texts.langId, 4) + "), the first of the same primary language; put another " +
           "language first to give them theirs";
}

std::vector<PlannedLanguage> ReadLanguages(const Table& root, const Table& packageTable,
                                           const LanguageCatalog& catalog) {
    std::vector<PlannedLanguage> languages = ListedLanguages(packageTable, catalog);
    for (const Table& t : root.Tables("language")) ReadLanguageTable(t, catalog, languages);
    if (languages.empty()) languages.push_back({catalog.languages()[0].texts, "", "en"});
    CheckDistinctLangIds(languages);
    OrderFallbacks(languages);
    return languages;
}

std::string LanguageKeyPrefix(const PlannedLanguage& language) {
    if (language.key.starts_with("language[")) return language.key + ".";
    return (language.key.empty() ? "the built-in English" : language.key + " (built-in \"" + language.tag + "\")") +
           " ";
}

}  // namespace marrowby::manifest
