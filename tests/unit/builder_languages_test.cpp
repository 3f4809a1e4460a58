// The built-in translations: each file is complete, each text passes the builder's own
// checks for the longest product name, and a manifest picks, changes and adds languages
// as MANIFEST.md says.
#include <gtest/gtest.h>

#include "builder_fixture.h"
#include "base/error.h"
#include "manifest/languages.h"
#include "manifest/manifest.h"
#include "base/names.h"
#include "block/rules.h"
#include "build/remover.h"
#include "os/text.h"
#include "package/language_choice.h"

namespace builder_test {
namespace {

using marrowby::BuiltInLanguage;
using marrowby::LanguageCatalog;

const fs::path SHIPPED = MARROWBY_SOURCE_DIR "/tools/marrowby/languages";

const LanguageCatalog& Shipped() {
    static const LanguageCatalog catalog = LanguageCatalog::Load(SHIPPED);
    return catalog;
}

TEST(BuiltInLanguages, TheShippedSetWithTheirLangIds) {
    // Spanish is Spain's modern sort; every other Spanish LANGID falls back to it by its
    // primary language.
    const std::vector<std::pair<std::string, uint16_t>> expected = {
        {"en", 0x0409},    {"ar", 0x0401},    {"bg", 0x0402},    {"ca", 0x0403},    {"cs", 0x0405}, {"da", 0x0406},
        {"de", 0x0407},    {"el", 0x0408},    {"es", 0x0C0A},    {"fi", 0x040B},    {"fr", 0x040C}, {"he", 0x040D},
        {"hu", 0x040E},    {"id", 0x0421},    {"it", 0x0410},    {"ja", 0x0411},    {"ko", 0x0412}, {"nb", 0x0414},
        {"nl", 0x0413},    {"pl", 0x0415},    {"pt-BR", 0x0416}, {"pt-PT", 0x0816}, {"ro", 0x0418}, {"ru", 0x0419},
        {"sk", 0x041B},    {"sv", 0x041D},    {"th", 0x041E},    {"tr", 0x041F},    {"uk", 0x0422}, {"vi", 0x042A},
        {"zh-CN", 0x0804}, {"zh-TW", 0x0404},
    };
    std::vector<std::pair<std::string, uint16_t>> shipped;
    for (const BuiltInLanguage& l : Shipped().languages()) shipped.emplace_back(l.tag, l.texts.langId);
    EXPECT_EQ(shipped, expected);
    ASSERT_NE(Shipped().Find("PT-br"), nullptr);  // tags compare without regard to case
    EXPECT_EQ(Shipped().Find("PT-br")->texts.langId, 0x0416);
    EXPECT_EQ(Shipped().Find("xx"), nullptr);
}

// The limits are met for any product the builder accepts: a 75-unit name and a
// 127-unit title are the longest.
TEST(BuiltInLanguages, EveryTextPassesTheSlotChecksForTheLongestProduct) {
    std::array<std::u16string, SETTING_COUNT> settings;
    settings[SETTING_PRODUCT_NAME] = std::u16string(PRODUCT_NAME_MAX, u'N');
    settings[SETTING_PRODUCT_VERSION] = std::u16string(PRODUCT_TITLE_ROOM - 2 - PRODUCT_NAME_MAX, u'V');
    settings[SETTING_PUBLISHER] = u"P";
    for (const BuiltInLanguage& l : Shipped().languages()) {
        std::vector<std::string> problems;
        marrowby::TextKeys keys{
            [](Setting s) { return std::string(marrowby::SETTING_KEYS[s]); },
            [&](size_t) { return l.tag + " name"; },
            [&](size_t, UiSlot s) { return l.tag + " " + std::string(marrowby::SLOT_KEYS[s]); },
            "languages",
        };
        marrowby::CheckTexts(settings, {l.texts}, keys, problems);
        EXPECT_EQ(problems, std::vector<std::string>{}) << l.tag;
        EXPECT_TRUE(marrowby::IsKnownLangId(l.texts.langId)) << l.tag;
        EXPECT_FALSE(l.texts.name.empty()) << l.tag;
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s) {
            const std::u16string& text = l.texts.strings[s];
            EXPECT_FALSE(text.empty()) << l.tag << " " << marrowby::SLOT_KEYS[s];
            // Each formatted slot names its argument once: the product, or the folder.
            size_t arguments = 0;
            for (size_t at = text.find(u"%s"); at != text.npos; at = text.find(u"%s", at + 2)) ++arguments;
            EXPECT_EQ(arguments, UI_SLOT_RULES[s].formatted ? 1u : 0u) << l.tag << " " << marrowby::SLOT_KEYS[s];
        }
    }
}

TEST(BuiltInLanguages, TranslationFilesAreRefusedWhenIncompleteOrWrong) {
    // The remover's table first, so that a line appended below lands among the strings.
    std::string complete = "langid = 0x0407\nname = \"Deutsch\"\nenglish_name = \"German\"\n[remover]\n";
    for (std::string_view key : marrowby::REMOVER_KEYS) complete += std::string(key) + " = \"r %s\"\n";
    complete += "[strings]\n";
    for (std::string_view key : marrowby::SLOT_KEYS) complete += std::string(key) + " = \"x %s\"\n";
    auto without = [&](const std::string& line) {
        std::string text = complete;
        text.erase(text.find(line), line.size());
        return text;
    };
    struct Case {
        const char* what;
        std::string file, text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a missing slot", "de.toml", without("launch = \"x %s\"\n"), {"de.toml: strings.launch: is required"}},
        {"an unknown slot", "de.toml", complete + "nxt = \"Weiter\"\n", {"de.toml: strings.nxt: unknown key"}},
        {"an unknown key", "de.toml", "comment = \"x\"\n" + complete, {"de.toml: comment: unknown key"}},
        {"no langid", "de.toml", without("langid = 0x0407\n"), {"de.toml: langid:", "required"}},
        {"an unknown LANGID",
         "de.toml",
         "langid = 0x9999\n" + without("langid = 0x0407\n"),
         {"de.toml: langid:", "no Windows language"}},
        {"the LANGID of English",
         "de.toml",
         "langid = 0x0409\n" + without("langid = 0x0407\n"),
         {"de.toml: langid: 0x0409", "\"en\""}},
        {"English's tag", "EN.toml", complete, {"EN.toml: the tag \"EN\" is taken"}},
        {"a TOML error", "de.toml", complete + "x = \n", {"de.toml:", "expected"}},
        {"a missing remover text", "de.toml", without("stayed = \"r %s\"\n"), {"de.toml: remover.stayed: is required"}},
        {"no remover table",
         "de.toml",
         complete.substr(0, complete.find("[remover]")) + complete.substr(complete.find("[strings]")),
         {"de.toml: remover: is required"}},
        {"an unknown remover key",
         "de.toml",
         std::string(complete).insert(complete.find("[remover]\n") + 10, "extra = \"r\"\n"),
         {"de.toml: remover.extra: unknown key"}},
        {"a remover text that formats more",
         "de.toml",
         std::string(complete).replace(complete.find("confirm = \"r %s\""), 16, "confirm = \"r %d\""),
         {"de.toml: remover.confirm:", "percent sign"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.Write(c.file, c.text);
        try {
            LanguageCatalog::Load(dir.path());
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const marrowby::Error& e) {
            for (const std::string& piece : c.expected)
                EXPECT_NE(std::string(e.what()).find(piece), std::string::npos) << c.what << ": " << e.what();
        }
    }
    ScratchDir dir;
    dir.Write("de.toml", complete);
    LanguageCatalog catalog = LanguageCatalog::Load(dir.path());
    ASSERT_EQ(catalog.languages().size(), 2u);
    EXPECT_EQ(catalog.languages()[1].texts.strings[S_CANCEL], u"x %s");
    EXPECT_EQ(catalog.languages()[1].texts.remover[3], u"r %s");  // failed

    LanguageCatalog missing = LanguageCatalog::Load(dir.path() / "nowhere");
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(missing.languages().size(), 1u);  // English is built in
}

TEST(LangIds, WindowsLanguagesOnly) {
    const std::pair<uint16_t, bool> cases[] = {
        {0x0409, true},  {0x0C0A, true},  {0x0804, true},  {0x0009, true},   // English as a whole
        {0x0000, false}, {0x0400, false}, {0x007F, false},                   // neutral, user default, invariant
        {0x9999, false}, {0x7C07, false}, {0x0C11, false}, {0x03FF, false},  // no such language or sublanguage
    };
    for (auto [langId, known] : cases) EXPECT_EQ(marrowby::IsKnownLangId(langId), known) << std::hex << langId;
}

class LanguagePickTest : public testing::Test {
  protected:
    LanguagePickTest() { dir_.Write("payload/Hello.exe", "MZ"); }

    const std::string PRODUCT =
        "[files]\nsource = \"payload\"\n[product]\nname = \"Hello\"\nversion = \"1\"\n"
        "publisher = \"P\"\n";

    std::vector<marrowby::LanguageTexts> Languages(const std::string& tables) {
        marrowby::ManifestOptions options;
        options.languages = &Shipped();
        return marrowby::ParseManifest(PRODUCT + tables, dir_.path(), "m.toml", options).package.languages;
    }
    std::string Refusal(const std::string& tables) {
        try {
            Languages(tables);
            return "";
        } catch (const marrowby::Error& e) {
            return e.what();
        }
    }

    ScratchDir dir_;
};

TEST_F(LanguagePickTest, ByTagInTheOrderGiven) {
    std::vector<marrowby::LanguageTexts> languages = Languages("[package]\nlanguages = [\"en\", \"de\", \"ja\"]\n");
    ASSERT_EQ(languages.size(), 3u);
    EXPECT_EQ(languages[0].langId, 0x0409);
    EXPECT_EQ(languages[1].langId, 0x0407);
    EXPECT_EQ(languages[2].langId, 0x0411);
    EXPECT_EQ(languages[1].name, u"Deutsch");
    EXPECT_EQ(languages[1].strings, Shipped().Find("de")->texts.strings);
    EXPECT_EQ(languages[2].strings[S_CANCEL], u"キャンセル");
    // The first is the default: the one the stub falls back to.
    EXPECT_EQ(Languages("[package]\nlanguages = [\"ru\", \"en\"]\n")[0].langId, 0x0419);
}

TEST_F(LanguagePickTest, LanguageTablesChangeOrAddLanguages) {
    std::vector<marrowby::LanguageTexts> languages = Languages(
        "[package]\nlanguages = [\"en\", \"de\"]\n"
        "[[language]]\ntag = \"de\"\n[language.strings]\nfinish = \"Fertig\"\n"        // changes "de" in place
        "[[language]]\ntag = \"de\"\nlangid = 0x0807\nname = \"Deutsch (Schweiz)\"\n"  // German texts, Swiss LANGID
        "[[language]]\nlangid = 0x0418\nname = \"Română\"\n[language.strings]\ncancel = \"Anulare\"\n");
    ASSERT_EQ(languages.size(), 4u);
    EXPECT_EQ(languages[1].langId, 0x0407);
    EXPECT_EQ(languages[1].strings[S_FINISH], u"Fertig");
    EXPECT_EQ(languages[1].strings[S_CANCEL], u"Abbrechen");  // the rest stays built-in German
    EXPECT_EQ(languages[2].langId, 0x0807);
    EXPECT_EQ(languages[2].name, u"Deutsch (Schweiz)");
    EXPECT_EQ(languages[2].strings[S_FINISH], u"Schließen");
    EXPECT_EQ(languages[3].langId, 0x0418);
    EXPECT_EQ(languages[3].strings[S_CANCEL], u"Anulare");
    EXPECT_EQ(languages[3].strings[S_NEXT], u"Next >");  // a language of the manifest's own: English beneath

    // The remover's texts come along with the wizard's and change the same way.
    languages = Languages(
        "[package]\nlanguages = [\"de\"]\n"
        "[[language]]\ntag = \"de\"\n[language.remover]\nremove = \"Weg damit\"\n"
        "[[language]]\nlangid = 0x0418\n[language.remover]\nconfirm = \"Eliminați %s?\"\n");
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_EQ(languages[0].remover[4], u"Weg damit");
    EXPECT_EQ(languages[0].remover[1], u"%s wurde entfernt.");  // the rest stays built-in German
    EXPECT_EQ(languages[1].remover[0], u"Eliminați %s?");
    EXPECT_EQ(languages[1].remover[1], u"");  // the remover's data fills in English (RemoverTexts)
    EXPECT_EQ(marrowby::RemoverTexts(languages[1])[R_REMOVED], u"%s has been removed.");
    EXPECT_EQ(marrowby::RemoverTexts(languages[0])[R_CANCEL], u"Abbrechen");  // the wizard's button

    // Without a list, [[language]] tables alone, the first the default, as before.
    languages = Languages("[[language]]\ntag = \"fr\"\n[[language]]\nlangid = 0x0409\n");
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_EQ(languages[0].langId, 0x040C);
    EXPECT_EQ(languages[1].strings, marrowby::BuiltInEnglish());
}

TEST_F(LanguagePickTest, RefusesWhatTheInstallerCouldNotUse) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"[package]\nlanguages = [\"de\", \"klingon\"]\n",
         {"m.toml:8:20: package.languages[1]:", "\"klingon\" is not a built-in language", "pt-BR", "zh-CN"}},
        {"[package]\nlanguages = [\"de\", \"DE\"]\n", {"package.languages[1]:", "listed twice"}},
        {"[package]\nlanguages = []\n", {"package.languages:", "empty"}},
        {"[package]\nlanguages = \"de\"\n", {"package.languages:", "list of strings"}},
        {"[package]\nlanguages = [\"de\"]\n[[language]]\ntag = \"de\"\n[[language]]\ntag = \"de\"\n",
         {"language[1].tag:", "changed by language[0] already"}},
        {"[[language]]\nlangid = 0\n", {"m.toml:8:10: language[0].langid:", "0x0000 is no Windows language"}},
        {"[[language]]\nlangid = 0x9999\n", {"language[0].langid:", "0x9999 is no Windows language"}},
        {"[[language]]\nlangid = 0x0407\n[[language]]\nlangid = 0x0409\n[[language]]\nlangid = 0x0407\n",
         {"language[2].langid:", "0x0407 is also the LANGID of language[0]"}},
        {"[package]\nlanguages = [\"de\"]\n[[language]]\nlangid = 0x0407\n",
         {"language[0].langid:", "also the LANGID of package.languages[0]"}},
        {"[[language]]\nname = \"X\"\n", {"language[0].langid:", "required"}},
        {"[[language]]\ntag = \"de\"\nnxt = 1\n", {"language[0].nxt:", "unknown key"}},
        {"[[language]]\ntag = \"de\"\n[language.remover]\nbye = \"x\"\n", {"language[0].remover.bye:", "unknown key"}},
        {"[[language]]\ntag = \"de\"\n[language.remover]\nstayed = \"%s %s\"\n",
         {"language[0].remover.stayed:", "more than one %s"}},
    };
    for (const auto& [tables, pieces] : cases) {
        std::string message = Refusal(tables);
        EXPECT_FALSE(message.empty()) << tables << ": accepted";
        for (const std::string& piece : pieces)
            EXPECT_NE(message.find(piece), std::string::npos) << "\"" << message << "\" lacks \"" << piece << "\"";
    }
}

// The installer's choice (the user's LANGID, else the first of its primary language,
// else the default) over the sections the builder writes: each user's LANGID against the
// built-in language whose texts it must get, or "own" for the manifest's own language.
TEST_F(LanguagePickTest, EachUserGetsTheLanguageOfTheirLocale) {
    std::string every = "[package]\nlanguages = [";
    for (const BuiltInLanguage& l : Shipped().languages()) every += "\"" + l.tag + "\", ";
    every += "]\n";
    struct Case {
        std::string manifest;
        std::vector<std::pair<uint16_t, std::string>> users;
        std::vector<uint16_t> sections;  // the LANGIDs in order; empty: not checked
    };
    const std::vector<Case> cases = {
        {every,
         {
             {0x0409, "en"},    {0x0809, "en"},    {0x0436, "en"},     // English at 0; Afrikaans: none of its own
             {0x0816, "pt-PT"}, {0x0416, "pt-BR"}, {0x0016, "pt-PT"},  // other Portuguese: Portugal's norm
             {0x0804, "zh-CN"}, {0x1004, "zh-CN"}, {0x0004, "zh-CN"},  // Singapore writes Simplified
             {0x0404, "zh-TW"}, {0x0C04, "zh-TW"}, {0x1404, "zh-TW"},  // Hong Kong and Macao: the copies
             {0x0414, "nb"},    {0x0814, "nb"},                        // Nynorsk: the primary language
             {0x0C0A, "es"},    {0x080A, "es"},    {0x040A, "es"},    {0x0401, "ar"}, {0x0C01, "ar"}, {0x3801, "ar"},
             {0x040D, "he"},    {0x041E, "th"},    {0x0408, "el"},    {0x0422, "uk"}, {0x0419, "ru"}, {0x0402, "bg"},
             {0x0403, "ca"},    {0x0803, "ca"},    {0x042A, "vi"},    {0x0421, "id"}, {0x041D, "sv"}, {0x081D, "sv"},
             {0x0406, "da"},    {0x040B, "fi"},    {0x0405, "cs"},    {0x041B, "sk"}, {0x040E, "hu"}, {0x0418, "ro"},
             {0x0818, "ro"},    {0x0807, "de"},    {0x0411, "ja"},    {0x0412, "ko"}, {0x041F, "tr"}, {0x0415, "pl"},
             {0x0813, "nl"},
         },
         {}},
        // Listed Brazil first and Traditional first: the fallbacks move ahead of them, and
        // the copies go last.
        {"[package]\nlanguages = [\"en\", \"pt-BR\", \"zh-TW\", \"pt-PT\", \"zh-CN\"]\n",
         {{0x0016, "pt-PT"}, {0x0416, "pt-BR"}, {0x1004, "zh-CN"}, {0x0C04, "zh-TW"}, {0x1404, "zh-TW"}},
         {0x0409, 0x0816, 0x0416, 0x0804, 0x0404, 0x0C04, 0x1404}},
        // The default is never compared, so it never moves and Traditional as the default
        // needs its copies too (its own users get Simplified: the build warns of that);
        // Bokmål as the default reaches Nynorsk without one.
        {"[package]\nlanguages = [\"zh-TW\", \"pt-BR\", \"zh-CN\", \"pt-PT\"]\n",
         {{0x0C04, "zh-TW"}, {0x1404, "zh-TW"}, {0x1004, "zh-CN"}, {0x0016, "pt-PT"}, {0x0404, "zh-CN"}},
         {0x0404, 0x0816, 0x0416, 0x0804, 0x0C04, 0x1404}},
        {"[package]\nlanguages = [\"nb\", \"en\"]\n", {{0x0814, "nb"}, {0x0409, "en"}}, {0x0414, 0x0409}},
        // Traditional alone gets Hong Kong and Macao by its primary language: no copies;
        // a language of Hong Kong's own keeps its users, and Macao's get Taiwan's.
        {"[package]\nlanguages = [\"en\", \"zh-TW\"]\n", {{0x0C04, "zh-TW"}, {0x1004, "zh-TW"}}, {0x0409, 0x0404}},
        {"[package]\nlanguages = [\"en\", \"zh-TW\", \"zh-CN\"]\n[[language]]\nlangid = 0x0C04\nname = \"own\"\n",
         {{0x0C04, "own"}, {0x1404, "zh-TW"}, {0x1004, "zh-CN"}},
         {0x0409, 0x0804, 0x0404, 0x0C04, 0x1404}},
    };
    for (const Case& c : cases) {
        std::vector<marrowby::LanguageTexts> languages = Languages(c.manifest);
        SCOPED_TRACE(c.manifest);
        if (!c.sections.empty()) {
            std::vector<uint16_t> sections;
            for (const marrowby::LanguageTexts& l : languages) sections.push_back(l.langId);
            EXPECT_EQ(sections, c.sections);
        }
        for (const auto& [user, tag] : c.users) {
            uint32_t chosen = ChooseLanguage(static_cast<uint32_t>(languages.size()), user,
                                             [&](uint32_t i) { return languages[i].langId; });
            const marrowby::LanguageTexts& got = languages[chosen];
            if (tag == "own") {
                EXPECT_EQ(got.name, u"own") << std::hex << user;
            } else {
                ASSERT_NE(Shipped().Find(tag), nullptr) << tag;
                EXPECT_EQ(got.name, Shipped().Find(tag)->texts.name) << std::hex << user << " " << tag;
                EXPECT_EQ(got.strings, Shipped().Find(tag)->texts.strings) << std::hex << user << " " << tag;
            }
        }
    }
}

// The one case neither order nor a copy under another LANGID can mend: the default's own
// users, when a language of its primary language follows it.
TEST_F(LanguagePickTest, ADefaultItsOwnUsersWouldNotGetIsWarnedAbout) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"[package]\nlanguages = [\"zh-TW\", \"en\", \"zh-CN\"]\n",
         {"m.toml:8:14: package.languages[0]: 0x0404 is the default language", "package.languages[2] (0x0804)"}},
        {"[package]\nlanguages = [\"pt-BR\", \"pt-PT\"]\n", {"package.languages[0]: 0x0416", "(0x0816)"}},
        {"[[language]]\nlangid = 0x0409\n[[language]]\nlangid = 0x0809\n",
         {"language[0].langid: 0x0409", "language[1] (0x0809)"}},
        {"[package]\nlanguages = [\"en\", \"zh-TW\", \"zh-CN\"]\n", {}},
        {"[package]\nlanguages = [\"zh-TW\", \"en\"]\n", {}},
        {"[package]\nlanguages = [\"nb\", \"en\"]\n", {}},
    };
    for (const auto& [tables, pieces] : cases) {
        marrowby::ManifestOptions options;
        options.languages = &Shipped();
        std::vector<std::string> warnings =
            marrowby::ParseManifest(PRODUCT + tables, dir_.path(), "m.toml", options).warnings;
        SCOPED_TRACE(tables);
        std::vector<std::string> about;
        for (const std::string& w : warnings)
            if (w.find("default language") != w.npos) about.push_back(w);
        ASSERT_EQ(about.size(), pieces.empty() ? 0u : 1u) << testing::PrintToString(warnings);
        for (const std::string& piece : pieces) EXPECT_NE(about[0].find(piece), std::string::npos) << about[0];
    }
}

TEST_F(LanguagePickTest, WithoutTranslationsTheMessageSaysWhereItLooked) {
    LanguageCatalog englishOnly = LanguageCatalog::Load("/nonexistent/languages");
    marrowby::ManifestOptions options;
    options.languages = &englishOnly;
    try {
        marrowby::ParseManifest(PRODUCT + "[package]\nlanguages = [\"de\"]\n", dir_.path(), "m.toml", options);
        ADD_FAILURE() << "accepted";
    } catch (const marrowby::Error& e) {
        EXPECT_NE(std::string(e.what()).find("no translations at /nonexistent/languages"), std::string::npos)
            << e.what();
    }
    options.languages = nullptr;  // English alone, as for a caller without a catalog
    EXPECT_EQ(marrowby::ParseManifest(PRODUCT + "[package]\nlanguages = [\"en\"]\n", dir_.path(), "m.toml", options)
                  .package.languages.size(),
              1u);
}

}  // namespace
}  // namespace builder_test
