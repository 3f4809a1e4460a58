// Whether a text fits its control: the width estimate from the measured tables, the
// static control's word wrap, the rooms read from the stub's template, and every built-in
// text checked against the control that shows it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "builder_fixture.h"
#include "manifest/languages.h"
#include "manifest/manifest.h"
#include "manifest/text_fit.h"
#include "pe/dialog_template.h"
#include "pe/resources.h"
#include "ui/ids.h"

namespace {

using namespace marrowby;

const uint16_t ENGLISH = 0x0409, JAPANESE = 0x0411;

std::vector<uint8_t> FileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> StubBytes() {
    return FileBytes(MARROWBY_STUB_PATH);
}

const DialogTemplate& Wizard() {
    static const DialogTemplate dialog = [] {
        std::optional<DialogTemplate> d = WizardDialog(StubBytes());
        if (!d) throw Error("no wizard template in " MARROWBY_STUB_PATH);
        return *d;
    }();
    return dialog;
}

// The remover's window, from the remover the target build makes.
const DialogTemplate& RemoverWindow() {
    static const DialogTemplate dialog = [] {
        std::optional<DialogTemplate> d = WizardDialog(FileBytes(MARROWBY_REMOVER_PATH));
        if (!d) throw Error("no window template in " MARROWBY_REMOVER_PATH);
        return *d;
    }();
    return dialog;
}

TEST(TextWidth, IsTheSumOfTheAdvancesAndCountsAPairAsOneCharacter) {
    for (bool title : {false, true}) {
        SCOPED_TRACE(title ? "title font" : "dialog font");
        int a = TextWidth(ENGLISH, title, u"W"), b = TextWidth(ENGLISH, title, u"i");
        EXPECT_GT(a, 0);
        EXPECT_EQ(TextWidth(ENGLISH, title, u"Wi"), a + b);
        EXPECT_EQ(TextWidth(ENGLISH, title, u""), 0);
    }
    // A character beyond the tables (here outside the BMP) counts as the widest of them,
    // once for its two units, never as nothing.
    int emoji = TextWidth(ENGLISH, false, u"\U0001F600");
    EXPECT_GE(emoji, TextWidth(ENGLISH, false, u"W"));
    EXPECT_EQ(TextWidth(ENGLISH, false, u"\U0001F600\U0001F600"), 2 * emoji);
    // Japanese texts are measured with the Japanese tables: a kana has a width there.
    EXPECT_GT(TextWidth(JAPANESE, false, u"あ"), 0);
}

TEST(WrappedLines, BreaksAtSpacesAndChopsWhatHasNone) {
    const std::u16string word = u"Installation";
    const int w = TextWidth(ENGLISH, false, word), space = TextWidth(ENGLISH, false, u" ");
    const std::u16string two = word + u" " + word, three = two + u" " + word;
    struct Case {
        std::u16string text;
        int width, lines;
    } cases[] = {
        {word, w, 1},
        {two, 2 * w + space, 1},
        {two, 2 * w + space - 1, 2},  // one pixel short: the second word goes down
        {two, w, 2},                  // the space at the break is not drawn
        {three, 2 * w + space, 2},
        {three, w, 3},
        {word, w - 1, 2},  // a word wider than the line is chopped
        {word + word + word, w, 3},
        {u"", 1, 1},
        {u"   ", 1, 1},  // spaces alone never take a second line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " at " + std::to_string(c.width));
        EXPECT_EQ(WrappedLines(ENGLISH, false, c.text, c.width), c.lines);
    }
    // Text without spaces (Japanese) breaks where the line is full.
    const std::u16string kana = u"あいうえおかきくけこ";
    const int k = TextWidth(JAPANESE, false, kana);
    EXPECT_EQ(WrappedLines(JAPANESE, false, kana, k), 1);
    EXPECT_EQ(WrappedLines(JAPANESE, false, kana, k / 2), 2);
}

// A template of one button, one check box and one two-line static, for the rooms.
DialogTemplate SmallTemplate(int16_t buttonWidth) {
    DialogTemplate d;
    d.controls.push_back({IDC_BROWSE, CLASS_BUTTON, u"", 0 /* BS_PUSHBUTTON */, 0, 0, buttonWidth, 14});
    d.controls.push_back({IDC_LAUNCH, CLASS_BUTTON, u"", 3 /* BS_AUTOCHECKBOX */, 0, 0, 100, 10});
    d.controls.push_back({IDC_SUBTITLE, CLASS_STATIC, u"", 0 /* SS_LEFT */, 0, 0, 100, 16});
    return d;
}

TEST(FitSlot, TakesItsRoomFromTheTemplateAndItsTextAsShown) {
    std::optional<SlotFit> wide = FitSlot(SmallTemplate(200), ENGLISH, S_BROWSE, u"&Browse...", u"");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->shown, u"Browse...");  // the mnemonic mark is not drawn
    EXPECT_EQ(wide->need, TextWidth(ENGLISH, false, u"Browse..."));
    EXPECT_EQ(wide->lines, 1);
    EXPECT_TRUE(wide->Fits());
    std::optional<SlotFit> narrow = FitSlot(SmallTemplate(20), ENGLISH, S_BROWSE, u"Browse...", u"");
    ASSERT_TRUE(narrow);
    EXPECT_LT(narrow->room, wide->room);
    EXPECT_LT(narrow->Margin(), 0);
    EXPECT_FALSE(narrow->Fits());
    EXPECT_NE(FitProblem(*narrow).find("will be cut"), std::string::npos) << FitProblem(*narrow);
    EXPECT_NE(FitProblem(*narrow).find("the Browse button holds"), std::string::npos) << FitProblem(*narrow);

    // A check box gives its text less than its width: the box takes the rest.
    std::optional<SlotFit> launch = FitSlot(SmallTemplate(100), ENGLISH, S_LAUNCH, u"Start %s now", u"Tool");
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->shown, u"Start Tool now");  // formatted with the product name
    std::optional<SlotFit> button = FitSlot(SmallTemplate(100), ENGLISH, S_BROWSE, u"x", u"");
    EXPECT_LT(launch->room, button->room);

    // The static takes two lines: the need is the narrowest width that keeps it in two.
    std::u16string words = u"Please wait while %s is being installed on this computer.";
    std::optional<SlotFit> sub = FitSlot(SmallTemplate(100), ENGLISH, S_INSTALLING_SUBTITLE, words, u"Tool");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->lines, 2);
    EXPECT_LT(sub->need, TextWidth(ENGLISH, false, sub->shown));
    EXPECT_EQ(WrappedLines(ENGLISH, false, sub->shown, sub->need), 2);
    EXPECT_EQ(WrappedLines(ENGLISH, false, sub->shown, sub->need - 1), 3);

    // Slots that size themselves, and controls the template lacks, are not measured.
    EXPECT_FALSE(IsMeasuredSlot(S_WINDOW_TITLE));
    EXPECT_FALSE(IsMeasuredSlot(S_APP_RUNNING));
    EXPECT_FALSE(FitSlot(SmallTemplate(100), ENGLISH, S_APP_RUNNING, u"x", u""));
    EXPECT_FALSE(FitSlot(SmallTemplate(100), ENGLISH, S_BACK, u"x", u""));
}

TEST(DialogTemplateReader, ReadsTheStubsWizardAndRefusesACutOne) {
    std::vector<uint8_t> stub = StubBytes();
    ASSERT_GT(stub.size(), 1024u) << "build the stub first: " << MARROWBY_STUB_PATH;
    const DialogTemplate& d = Wizard();
    EXPECT_EQ(d.face, u"MS Shell Dlg");
    EXPECT_EQ(d.pointSize, 8);
    const DialogControl* browse = d.Find(IDC_BROWSE);
    ASSERT_TRUE(browse);
    EXPECT_EQ(browse->classOrdinal, CLASS_BUTTON);
    EXPECT_GT(browse->cx, 0);
    const DialogControl* progress = d.Find(IDC_PROGRESS);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->classOrdinal, 0);  // named, not an ordinal
    for (const Resource& r : ReadResources(stub)) {
        if (r.type != RES_DIALOG) continue;
        EXPECT_EQ(ReadDialogTemplate(r.data).controls.size(), d.controls.size());
        for (size_t cut : {size_t{0}, size_t{10}, r.data.size() / 2, r.data.size() - 2}) {
            SCOPED_TRACE(cut);
            EXPECT_THROW(ReadDialogTemplate(std::span(r.data).first(cut)), Error);
        }
    }
}

// The build warns of a text that will be cut, naming the language's key, the slot, its
// place in the manifest and the room; built-in texts that fit say nothing.
TEST(FitWarnings, NameTheLanguageTheSlotAndTheRoom) {
    LanguageCatalog catalog = LanguageCatalog::Load(MARROWBY_SOURCE_DIR "/tools/marrowby/languages");
    ManifestOptions options;
    options.languages = &catalog;
    options.dialog = &Wizard();
    builder_test::ScratchDir dir;
    dir.Write("a.txt", "a");
    auto warnings = [&](const std::string& name, const std::string& languages) {
        std::string manifest = "[product]\nname = \"" + name +
                               "\"\nversion = \"1.0\"\npublisher = \"Example Ltd\"\n"
                               "launch_command = 'C:\\x.exe'\n[[file]]\nname = 'a.txt'\nsource = \"a.txt\"\n" +
                               languages;
        return ParseManifest(manifest, dir.path(), "m.toml", options).warnings;
    };
    EXPECT_EQ(warnings("Hello", "[package]\nlanguages = [\"en\", \"de\", \"ja\"]\n"), std::vector<std::string>{});
    std::vector<std::string> browse =
        warnings("Hello",
                 "[package]\nlanguages = [\"en\", \"de\"]\n[[language]]\ntag = \"de\"\n"
                 "[language.strings]\nbrowse = \"Durchsuchen...\"\nback = \"< Zurück\"\n");
    ASSERT_EQ(browse.size(), 1u) << testing::PrintToString(browse);
    for (const char* piece :
         {"m.toml:14:", "language[0].strings.browse", "\"Durchsuchen...\" will be cut", "the Browse button holds 44"})
        EXPECT_NE(browse[0].find(piece), std::string::npos) << browse[0] << " lacks " << piece;
    // A long product name pushes the built-in texts that show it out of their controls.
    std::vector<std::string> longName = warnings(std::string(70, 'W'), "");
    ASSERT_FALSE(longName.empty());
    bool launch = false;
    for (const std::string& w : longName) launch |= w.find("strings.launch") != std::string::npos;
    EXPECT_TRUE(launch) << testing::PrintToString(longName);
    // The remover's window, for a package with the remover: a label of the manifest's
    // that is too wide, and a long product name in its message, are warned about; without
    // the remover nothing of its window is measured.
    options.removerDialog = &RemoverWindow();
    const std::string remover =
        "[package]\nlanguages = [\"de\"]\n[[language]]\ntag = \"de\"\n[language.remover]\n"
        "remove = \"Jetzt alles entfernen\"\n";
    std::vector<std::string> removeLabel = warnings("Hello", remover + "[uninstall]\nbuiltin = true\n");
    ASSERT_EQ(removeLabel.size(), 1u) << testing::PrintToString(removeLabel);
    for (const char* piece :
         {"language[0].remover.remove", "\"Jetzt alles entfernen\" will be cut", "the remover's Remove button holds"})
        EXPECT_NE(removeLabel[0].find(piece), std::string::npos) << removeLabel[0] << " lacks " << piece;
    EXPECT_TRUE(warnings("Hello", remover).empty());
    bool message = false;
    for (const std::string& w : warnings(std::string(70, 'W'), "[uninstall]\nbuiltin = true\n"))
        message |= w.find("remover.stayed") != std::string::npos;
    EXPECT_TRUE(message);
    // Without the stub's template there is nothing to measure against.
    options.dialog = nullptr;
    options.removerDialog = nullptr;
    EXPECT_TRUE(warnings(std::string(70, 'W'), "").empty());
}

// Every built-in text in the control that shows it, with the sample product name: none
// is cut or wraps past its control, with the margin kept for the fonts of Windows.
TEST(BuiltInLanguages, EveryTextFitsItsControl) {
    LanguageCatalog catalog = LanguageCatalog::Load(MARROWBY_SOURCE_DIR "/tools/marrowby/languages");
    ASSERT_TRUE(catalog.loaded());
    for (const BuiltInLanguage& language : catalog.languages())
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s) {
            UiSlot slot = static_cast<UiSlot>(s);
            std::optional<SlotFit> fit =
                FitSlot(Wizard(), language.texts.langId, slot, language.texts.strings[s], FIT_SAMPLE_PRODUCT);
            EXPECT_EQ(fit.has_value(), IsMeasuredSlot(slot)) << language.tag << " " << SLOT_KEYS[s];
            if (fit) EXPECT_TRUE(fit->Fits()) << language.tag << " " << SLOT_KEYS[s] << ": " << FitProblem(*fit);
        }
    // And the remover's window: its question, outcome and failure with a sample folder,
    // its Remove, Cancel and Close buttons.
    const RemoverSample sample = SampleFor(FIT_SAMPLE_PRODUCT, u"1.0.0");
    for (const BuiltInLanguage& language : catalog.languages()) {
        std::vector<RemoverFit> fits = FitRemoverTexts(RemoverWindow(), language.texts, sample);
        EXPECT_EQ(fits.size(), 7u) << language.tag;
        for (const RemoverFit& f : fits)
            EXPECT_TRUE(f.fit.Fits()) << language.tag << " " << f.key << ": " << FitProblem(f.fit);
    }
}

// The remover's texts in its own window's controls: the message's lines counted with its
// paragraphs, the buttons' room, an empty [remover] text measured as English's.
TEST(FitRemoverTexts, MeasureEachTextWhereTheRemoverShowsIt) {
    DialogTemplate d;
    d.controls.push_back({IDC_SUBTITLE, CLASS_STATIC, u"", 0, 8, 8, 200, 32});  // 4 lines of 8 units
    d.controls.push_back({1, CLASS_BUTTON, u"", 1, 140, 50, 50, 14});
    d.controls.push_back({2, CLASS_BUTTON, u"", 0, 194, 50, 50, 14});
    LanguageTexts texts;
    texts.langId = ENGLISH;
    texts.strings[S_CANCEL] = u"Cancel";
    texts.strings[S_FINISH] = u"Close";
    const RemoverSample sample = SampleFor(u"Tool", u"2.0");
    EXPECT_EQ(sample.folder, u"C:\\Program Files (x86)\\Tool\\");
    auto fits = [&](const LanguageTexts& t) {
        std::map<std::string, SlotFit> by;
        for (const RemoverFit& f : FitRemoverTexts(d, t, sample)) by[f.key] = f.fit;
        return by;
    };
    std::map<std::string, SlotFit> english = fits(texts);
    ASSERT_EQ(english.size(), 7u);
    EXPECT_EQ(english["remover.confirm"].shown, u"Remove Tool 2.0 from this computer?");
    EXPECT_EQ(english["remover.confirm"].lines, 4);
    EXPECT_STREQ(english["remover.remove"].where, "the remover's Remove button");
    EXPECT_EQ(english["remover.remove"].shown, u"Remove");
    EXPECT_EQ(english["strings.finish"].shown, u"Close");
    // The outcome with the files that stayed: two line breaks, the folder, the count.
    EXPECT_EQ(english["remover.stayed"].shown,
              u"Tool 2.0 has been removed.\r\n\r\nFiles that were not part of the installation stay in "
              u"C:\\Program Files (x86)\\Tool\\ (12)");
    for (const char* key : {"remover.confirm", "remover.removed", "remover.stayed", "remover.failed"})
        EXPECT_TRUE(english[key].Fits()) << key << ": " << FitProblem(english[key]);
    // Five paragraphs never fit four lines, however wide; three short ones do.
    texts.remover[3] = u"a\r\nb\r\nc\r\nd\r\n%s";
    EXPECT_LT(fits(texts)["remover.failed"].Margin(), 0);
    texts.remover[3] = u"a\r\n\r\n%s";
    EXPECT_TRUE(fits(texts)["remover.failed"].Fits());
    // A Remove label wider than its button is cut, and says where.
    texts.remover[4] = u"Remove everything now";
    SlotFit remove = fits(texts)["remover.remove"];
    EXPECT_FALSE(remove.Fits());
    EXPECT_NE(FitProblem(remove).find("the remover's Remove button holds"), std::string::npos) << FitProblem(remove);
}

// Line breaks start lines of their own; an empty paragraph is a line too.
TEST(WrappedLines, CountsEachParagraph) {
    const int w = TextWidth(ENGLISH, false, u"Installation");
    EXPECT_EQ(WrappedLines(ENGLISH, false, u"Installation", w), 1);
    EXPECT_EQ(WrappedLines(ENGLISH, false, u"Installation\r\nInstallation", w), 2);
    EXPECT_EQ(WrappedLines(ENGLISH, false, u"Installation\r\n\r\nInstallation", w), 3);
    EXPECT_EQ(WrappedLines(ENGLISH, false, u"Installation Installation\r\nInstallation", w), 3);
}

}  // namespace
