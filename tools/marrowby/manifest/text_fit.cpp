// The estimate of a text's width from the measured tables, the static control's word
// wrap, and each measured slot's control.
#include "manifest/text_fit.h"

#include <algorithm>
#include <span>

#include "base/names.h"
#include "os/text.h"
#include "package/strings.h"
#include "ui/ids.h"

namespace marrowby {

// A stretch of characters from `first` on: `widths` holds one character per code point,
// '0' + its advance in pixels, or one character for all `count` of them.
struct WidthRun {
    char32_t first;
    uint32_t count;
    const char* widths;
};

struct FontGroup {
    std::string_view locale;  // the locale the tables were measured in
    std::string_view face;    // what "MS Shell Dlg" came out as there
    int baseX, baseY;         // pixels of 4 x 8 dialog units
    int dialogHeight, titleHeight;
    int buttonChrome, checkChrome;  // pixels a push button and a check box take beside the text
    std::span<const WidthRun> dialog, title;
};

namespace {

#include "manifest/font_widths.inc"

const int IDOK_ = 1, IDCANCEL_ = 2;

struct SlotControl {
    UiSlot slot;
    int32_t control;
    bool titleFont;
    const char* name;
};
// Where the wizard shows each measured slot.
const SlotControl SLOT_CONTROLS[] = {
    {S_BACK, IDC_BACK, false, "the Back button"},
    {S_NEXT, IDOK_, false, "the Next button"},
    {S_INSTALL, IDOK_, false, "the Next button"},
    {S_CANCEL, IDCANCEL_, false, "the Cancel button"},
    {S_LICENSE_TITLE, IDC_TITLE, true, "the page title"},
    {S_LICENSE_SUBTITLE, IDC_SUBTITLE, false, "the page subtitle"},
    {S_ACCEPT, IDC_ACCEPT, false, "the accept box"},
    {S_DEST_TITLE, IDC_TITLE, true, "the page title"},
    {S_DEST_SUBTITLE, IDC_SUBTITLE, false, "the page subtitle"},
    {S_BROWSE, IDC_BROWSE, false, "the Browse button"},
    {S_INSTALLING_TITLE, IDC_TITLE, true, "the page title"},
    {S_INSTALLING_SUBTITLE, IDC_SUBTITLE, false, "the page subtitle"},
    {S_DONE_TITLE, IDC_TITLE, true, "the page title"},
    {S_FAILED_TITLE, IDC_TITLE, true, "the page title"},
    {S_FINISH_SUBTITLE, IDC_SUBTITLE, false, "the page subtitle"},
    {S_FINISH, IDCANCEL_, false, "the Cancel button"},
    {S_LAUNCH, IDC_LAUNCH, false, "the launch box"},
    {S_DESKTOP_SHORTCUT, IDC_DESKTOP_SHORTCUT, false, "the desktop shortcut box"},
};

const SlotControl* ControlOf(UiSlot slot) {
    for (const SlotControl& c : SLOT_CONTROLS)
        if (c.slot == slot) return &c;
    return nullptr;
}

const FontGroup& GroupOf(uint16_t langId) {
    std::string_view locale = MeasuringLocale(langId);
    for (const FontGroup& group : FONT_GROUPS)
        if (group.locale == locale) return group;
    return FONT_GROUPS[0];
}

// A character the tables do not hold counts as the widest one: the estimate errs towards
// a warning.
int Advance(std::span<const WidthRun> runs, char32_t c) {
    int widest = 0;
    for (const WidthRun& run : runs) {
        if (c >= run.first && c < run.first + run.count)
            return (run.widths[1] ? run.widths[c - run.first] : run.widths[0]) - '0';
        for (const char* w = run.widths; *w; ++w) widest = std::max(widest, *w - '0');
    }
    return widest;
}

std::u32string CodePoints(std::u16string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        out += c;
    }
    return out;
}

std::span<const WidthRun> Runs(uint16_t langId, bool titleFont) {
    const FontGroup& group = GroupOf(langId);
    return titleFont ? group.title : group.dialog;
}

int Width(std::span<const WidthRun> runs, std::u32string_view text) {
    int width = 0;
    for (char32_t c : text) width += Advance(runs, c);
    return width;
}

bool IsBreakSpace(char32_t c) {
    return c == U' ' || c == U'\t';
}

// Lines as the static control wraps: a line ends at the last space that fits on it, or
// where the text stops fitting when it has no such space (a word longer than the line, or
// a script written without spaces); the spaces at a break are not drawn.
int ParagraphLines(std::span<const WidthRun> runs, std::u32string_view text, int width) {
    int lines = 1;
    size_t at = 0;
    for (;;) {
        int used = 0;
        size_t end = at;
        for (; end < text.size() && used + Advance(runs, text[end]) <= width; ++end) used += Advance(runs, text[end]);
        if (end >= text.size()) return lines;
        size_t cut = end;
        while (cut > at + 1 && !IsBreakSpace(text[cut - 1])) --cut;
        if (cut <= at + 1) cut = std::max(end, at + 1);  // no space that fits: the text is chopped
        for (at = cut; at < text.size() && IsBreakSpace(text[at]);) ++at;
        if (at >= text.size()) return lines;
        ++lines;
    }
}

// A line break ("\r\n", the remover's paragraphs) starts a line of its own; an empty
// paragraph is one line.
int Lines(std::span<const WidthRun> runs, std::u32string_view text, int width) {
    int lines = 0;
    for (size_t at = 0;;) {
        size_t end = std::min(text.find(U'\n', at), text.size());
        std::u32string_view paragraph = text.substr(at, end - at);
        if (!paragraph.empty() && paragraph.back() == U'\r') paragraph.remove_suffix(1);
        lines += ParagraphLines(runs, paragraph, width);
        if (end >= text.size()) return lines;
        at = end + 1;
    }
}

// The widest line of a text broken into paragraphs, each on one line.
int WidestLine(std::span<const WidthRun> runs, std::u32string_view text) {
    int widest = 0;
    for (size_t at = 0;;) {
        size_t end = std::min(text.find(U'\n', at), text.size());
        std::u32string_view paragraph = text.substr(at, end - at);
        if (!paragraph.empty() && paragraph.back() == U'\r') paragraph.remove_suffix(1);
        widest = std::max(widest, Width(runs, paragraph));
        if (end >= text.size()) return widest;
        at = end + 1;
    }
}

// Drops the mnemonic marks the controls do not draw: "&Next" shows "Next", "&&" one "&".
std::u16string WithoutMnemonics(std::u16string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        out += text[i];
    }
    return out;
}

enum : uint32_t {
    BS_TYPE_MASK = 0xF,
    BS_CHECKBOX_ = 2,
    BS_AUTOCHECKBOX_ = 3,
    BS_RADIOBUTTON_ = 4,
    BS_3STATE_ = 5,
    BS_AUTO3STATE_ = 6,
    BS_AUTORADIOBUTTON_ = 9,
    BS_MULTILINE_ = 0x2000,
    SS_TYPE_MASK = 0x1F,
    SS_LEFTNOWORDWRAP_ = 0xC,
};

bool IsCheckLike(uint32_t type) {
    return type == BS_CHECKBOX_ || type == BS_AUTOCHECKBOX_ || type == BS_RADIOBUTTON_ || type == BS_3STATE_ ||
           type == BS_AUTO3STATE_ || type == BS_AUTORADIOBUTTON_;
}

int ToPixels(int units, int base, int per) {
    return (units * base + per / 2) / per;  // MapDialogRect rounds
}
int ToUnits(int pixels, int base, int per) {
    return (pixels * per + base - 1) / base;  // a width in whole units, never less than the text's
}

}  // namespace

std::string_view MeasuringLocale(uint16_t langId) {
    const uint16_t primary = langId & 0x3FF, sub = langId >> 10;
    switch (primary) {
        case 0x11:
            return "ja_JP";
        case 0x12:
            return "ko_KR";
        case 0x04:
            return sub == 0x02 || sub == 0x04 ? "zh_CN" : "zh_TW";  // Simplified: China, Singapore
        case 0x0D:
            return "he_IL";
        case 0x01:
            return "ar_SA";
        case 0x1E:
            return "th_TH";
        default:
            return "en_US";
    }
}

std::string_view MeasuredFace(uint16_t langId) {
    return GroupOf(langId).face;
}

int TextWidth(uint16_t langId, bool titleFont, std::u16string_view text) {
    return Width(Runs(langId, titleFont), CodePoints(text));
}

int WrappedLines(uint16_t langId, bool titleFont, std::u16string_view text, int width) {
    return Lines(Runs(langId, titleFont), CodePoints(text), width);
}

bool IsMeasuredSlot(UiSlot slot) {
    return ControlOf(slot) != nullptr;
}

namespace {

// A text's fit in a control of a template: its room, the lines it may take, the width
// it needs there.
SlotFit FitIn(const DialogControl& control, const FontGroup& group, bool titleFont, std::u16string_view shown) {
    SlotFit fit;
    fit.shown = WithoutMnemonics(shown);
    fit.titleFont = titleFont;
    std::span<const WidthRun> runs = titleFont ? group.title : group.dialog;
    int lineHeight = titleFont ? group.titleHeight : group.dialogHeight;
    int width = ToPixels(control.cx, group.baseX, 4), height = ToPixels(control.cy, group.baseY, 8);
    bool wraps = false;
    if (control.classOrdinal == CLASS_BUTTON) {
        uint32_t type = control.style & BS_TYPE_MASK;
        fit.room = width - (IsCheckLike(type) ? group.checkChrome : group.buttonChrome);
        wraps = control.style & BS_MULTILINE_;
    } else {
        fit.room = width;
        wraps = control.classOrdinal == CLASS_STATIC && (control.style & SS_TYPE_MASK) != SS_LEFTNOWORDWRAP_;
    }
    fit.lines = wraps ? std::max(1, height / std::max(1, lineHeight)) : 1;
    std::u32string points = CodePoints(fit.shown);
    fit.need = WidestLine(runs, points);
    if (fit.lines > 1) {  // the narrowest width at which the text wraps to no more lines
        int low = 1, high = std::max(1, fit.need);
        if (Lines(runs, points, high) > fit.lines) high = low = std::max(fit.need, fit.room + 1);  // never fits
        while (low < high) {
            int mid = (low + high) / 2;
            if (Lines(runs, points, mid) <= fit.lines)
                high = mid;
            else
                low = mid + 1;
        }
        fit.need = low;
    }
    fit.needUnits = ToUnits(fit.need, group.baseX, 4);
    fit.roomUnits = fit.room * 4 / group.baseX;
    return fit;
}

std::u16string Formatted(std::u16string_view format, std::u16string_view arg) {
    std::u16string text(format), argument(arg), shown(format.size() + arg.size() + 1, u'\0');
    shown.resize(FormatSlotText(shown.data(), static_cast<uint32_t>(shown.size()), text.c_str(), argument.c_str()));
    return shown;
}

}  // namespace

std::optional<SlotFit> FitSlot(const DialogTemplate& dialog, uint16_t langId, UiSlot slot, std::u16string_view text,
                               std::u16string_view productName) {
    const SlotControl* where = ControlOf(slot);
    const DialogControl* control = where ? dialog.Find(where->control) : nullptr;
    if (!control) return std::nullopt;
    SlotFit fit = FitIn(*control, GroupOf(langId), where->titleFont,
                        UI_SLOT_RULES[slot].formatted ? Formatted(text, productName) : std::u16string(text));
    fit.slot = slot;
    fit.where = where->name;
    return fit;
}

std::vector<RemoverFit> FitRemoverTexts(const DialogTemplate& remover, const LanguageTexts& language,
                                        const RemoverSample& sample) {
    auto text = [&](size_t i) -> std::u16string_view {
        return language.remover[i].empty() ? BuiltInRemoverEnglish()[i] : language.remover[i];
    };
    // As the remover's window shows them (src/uninstall/remover_win.cpp): the question,
    // the outcome (with the files that stayed after two line breaks) and the failure in
    // the one static control, the buttons' labels.
    std::u16string removed = Formatted(text(1), sample.productTitle);
    const struct {
        const char* key;
        int32_t control;
        const char* name;
        std::u16string shown;
    } shown[] = {
        {"remover.confirm", IDC_SUBTITLE, "the remover's message", Formatted(text(0), sample.productTitle)},
        {"remover.removed", IDC_SUBTITLE, "the remover's message", removed},
        {"remover.stayed", IDC_SUBTITLE, "the remover's message",
         removed + u"\r\n\r\n" + Formatted(text(2), sample.folder) + u" (" + sample.count + u")"},
        {"remover.failed", IDC_SUBTITLE, "the remover's message", Formatted(text(3), sample.file)},
        {"remover.remove", IDOK_, "the remover's Remove button", std::u16string(text(4))},
        {"strings.cancel", IDCANCEL_, "the remover's Cancel button", language.strings[S_CANCEL]},
        {"strings.finish", IDCANCEL_, "the remover's Close button", language.strings[S_FINISH]},
    };
    std::vector<RemoverFit> fits;
    for (const auto& s : shown) {
        const DialogControl* control = remover.Find(s.control);
        if (!control) continue;
        SlotFit fit = FitIn(*control, GroupOf(language.langId), false, s.shown);
        fit.where = s.name;
        fits.push_back({s.key, fit});
    }
    return fits;
}

RemoverSample SampleFor(std::u16string_view productName, std::u16string_view version) {
    RemoverSample sample;
    sample.productTitle = std::u16string(productName) + u" " + std::u16string(version);
    sample.folder = u"C:\\Program Files (x86)\\" + std::u16string(productName) + u"\\";
    sample.file = sample.folder + std::u16string(productName) + u".exe";
    sample.count = u"12";
    return sample;
}

std::string FitProblem(const SlotFit& fit) {
    std::string lines = fit.lines > 1 ? " on its " + std::to_string(fit.lines) + " lines" : "";
    return "\"" + Utf16ToUtf8(fit.shown) + "\" " + (fit.Margin() < 0 ? "will be cut" : "may be cut") + ": it needs " +
           std::to_string(fit.needUnits) + " dialog units" + lines + " and " + fit.where + " holds " +
           std::to_string(fit.roomUnits) + "; keep it within " +
           std::to_string(static_cast<int>(fit.roomUnits / (1 + FIT_MARGIN))) + " (" +
           std::to_string(static_cast<int>(FIT_MARGIN * 100)) + " % kept for the fonts of Windows)";
}

}  // namespace marrowby
