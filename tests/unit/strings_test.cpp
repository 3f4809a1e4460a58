// Language choice, UI string lookup and the texts built from them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "package/strings.h"

namespace {

// Runs the string functions against a global install state that each test fills by hand. The
// fixture owns the language records and product texts, while g_state only points at them, so they
// must stay alive and unmoved during the calls. The state is reset before and after each test,
// which keeps one test's pointers from reaching the next. A test sets up languages or product
// first, then selects a language or formats a text, and compares the result with a table or
// literal.
class Strings : public ::testing::Test {
  protected:
    void SetUp() override { g_state = InstallState{}; }
    void TearDown() override { g_state = InstallState{}; }

    // Builds all records anew, so strings set earlier are lost: call this before filling in any.
    // The pointer is taken after the vector has its final size, because growing it could move the
    // records.
    void UseLanguages(const std::vector<uint16_t>& ids) {
        languages_.assign(ids.size(), LanguageRecord{});
        for (size_t i = 0; i < ids.size(); ++i) languages_[i].langId = ids[i];
        g_state.languages = languages_.data();
        g_state.languageCount = static_cast<uint32_t>(ids.size());
    }
    void UseProduct(const std::u16string& name, const std::u16string& version) {
        // The copies come first because the settings hold bare pointers; pointing at the arguments
        // would leave them dangling once a temporary is gone.
        name_ = name;
        version_ = version;
        g_state.settings[SETTING_PRODUCT_NAME] = name_.c_str();
        g_state.settings[SETTING_PRODUCT_VERSION] = version_.c_str();
    }

    std::vector<LanguageRecord> languages_;
    std::u16string name_, version_;
};

}  // namespace

TEST_F(Strings, SelectLanguageForPrefersExactThenFirstPrimaryMatch) {
    struct Case {
        uint16_t user;
        std::vector<uint16_t> languages;
        uint32_t expected;
    };
    // A language id has its primary language in the low ten bits: 0x0407, 0x0807 and 0x0C07 all
    // give 7, and 0x0404 and 0x7C04 both give 4.
    const Case cases[] = {
        {0x0407, {0x0409, 0x0C07, 0x0407}, 2},  // the exact match beats an earlier primary match
        {0x0807, {0x0409, 0x0407, 0x0C07}, 1},  // the first primary-language match
        {0x0409, {0x0409, 0x0809}, 1},          // language 0 is never compared
        {0x0411, {0x0409, 0x0407, 0x040C}, 0},  // nothing shares the primary language
        {0x0407, {0x0409}, 0},                  // one language is always shown
        {0x0409, {0x0407}, 0},
        {0x0C07, {0x0409, 0x0407, 0x0807, 0x0C07}, 3},
        {0x7C04, {0x0409, 0x0404, 0x7C04}, 2},  // all 16 bits compare, not only the low ones
        {0x0404, {0x0409, 0x7C04}, 1},          // the same primary language, another sublanguage
    };
    for (const Case& c : cases) {
        UseLanguages(c.languages);
        // An index no case expects, so that a call which leaves it untouched is noticed, also
        // where the answer is 0.
        g_state.languageIndex = 99;
        SelectLanguageFor(c.user);
        EXPECT_EQ(g_state.languageIndex, c.expected) << std::hex << c.user;
    }
}

TEST_F(Strings, GetUiStringReadsTheCurrentLanguageWithoutFallback) {
    UseLanguages({0x0409, 0x0407});
    g_state.languages[0].strings[S_NEXT] = u"Next >";
    g_state.languages[1].strings[S_NEXT] = u"";  // an empty translation
    g_state.languages[0].strings[S_BACK] = u"< Back";
    g_state.languages[1].strings[S_BACK] = u"< Zurück";
    SelectLanguageFor(0x0407);
    EXPECT_EQ(std::u16string(GetUiString(S_BACK)), u"< Zurück");
    // The empty German text is returned as it is, although language 0 has "Next >".
    EXPECT_EQ(std::u16string(GetUiString(S_NEXT)), u"");
}

TEST_F(Strings, ProductTitleHasExactlyOneSpaceWrittenAndFitsItsRoom) {
    struct Case {
        std::u16string name, version, expected;
    };
    const std::u16string name100(100, u'n');
    // The room counts the terminator. A 100-unit name and the space leave 26 units for the
    // version; a 200-unit name is cut to 126 so that the space still fits, and nothing of the
    // version does.
    const Case cases[] = {
        {u"Hello", u"1.0", u"Hello 1.0"},
        {u"Hello ", u"1.0", u"Hello  1.0"},  // a name ending in a space gives two in a row
        {name100, std::u16string(26, u'9'), name100 + u" " + std::u16string(26, u'9')},  // 127 units
        {name100, std::u16string(40, u'9'), name100 + u" " + std::u16string(26, u'9')},  // cut at 127
        {std::u16string(200, u'n'), u"1.0", std::u16string(126, u'n') + u" "},
    };
    for (const Case& c : cases) {
        UseProduct(c.name, c.version);
        // Exactly the room, so that the sanitizer sees a write past it.
        std::unique_ptr<char16_t[]> buffer(new char16_t[PRODUCT_TITLE_ROOM]);
        FormatProductTitle(buffer.get());
        EXPECT_EQ(std::u16string(buffer.get()), c.expected) << c.name.size() << "+" << c.version.size();
    }
}

TEST_F(Strings, FormatSlotTextReplacesOnlyPercentSAndPercentPercent) {
    struct Case {
        const char16_t* format;
        uint32_t capacity;
        const char16_t* expected;
    };
    // Capacity includes the terminator too: 11 leaves ten units, eight for "Install " and two of
    // the argument. A capacity of 1 has room for the terminator alone.
    const Case cases[] = {
        {u"Install %s now", 64, u"Install Hello now"},
        {u"%s", 64, u"Hello"},
        {u"100%% done", 64, u"100% done"},
        {u"50% off %d %x %n %", 64, u"50% off %d %x %n %"},  // stray conversions stay as they are
        {u"%%s is literal", 64, u"%s is literal"},
        {u"%s and %s", 64, u"Hello and Hello"},
        {u"", 64, u""},
        {u"Install %s now", 11, u"Install He"},  // cut inside the argument
        {u"Install %s now", 16, u"Install Hello n"},
        {u"abc%%def", 5, u"abc%"},
        {u"anything", 1, u""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char16_t[]> out(new char16_t[c.capacity]);
        uint32_t length = FormatSlotText(out.get(), c.capacity, c.format, u"Hello");
        std::u16string got(out.get());
        EXPECT_EQ(got, c.expected) << std::string(c.format, c.format + std::u16string(c.format).size());
        // The returned length is what was written after any cut, without the terminator, not what
        // the full text would need.
        EXPECT_EQ(length, got.size());
    }
}

TEST_F(Strings, WindowTitleFormatsTheProductTitleIntoItsRoom) {
    UseLanguages({0x0409});
    UseProduct(u"Hello", u"2.5");
    // The product title, "Hello 2.5", takes the place of %s, and the doubled percent sign becomes
    // one.
    g_state.languages[0].strings[S_WINDOW_TITLE] = u"%s Setup (100%%)";
    std::unique_ptr<char16_t[]> buffer(new char16_t[WINDOW_TITLE_ROOM]);
    FormatWindowTitle(buffer.get());
    EXPECT_EQ(std::u16string(buffer.get()), u"Hello 2.5 Setup (100%)");

    // Kept in a named string because the record stores only its pointer. The text has no %s, so
    // the cut is tested on the format itself, in a buffer still holding the earlier title.
    const std::u16string longText(300, u'w');
    g_state.languages[0].strings[S_WINDOW_TITLE] = longText.c_str();
    FormatWindowTitle(buffer.get());
    EXPECT_EQ(std::u16string(buffer.get()), std::u16string(WINDOW_TITLE_ROOM - 1, u'w'));
}
