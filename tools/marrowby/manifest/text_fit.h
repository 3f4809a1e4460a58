// Whether a text fits the wizard's control that shows it. The controls' places come from
// the stub's own dialog template; the fonts' widths are tables measured under Wine with
// the wizard's fonts (font_widths.inc, made by tools/font-metrics), one per locale whose
// dialog font differs, so that the estimate needs neither Wine nor Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "block/rules.h"
#include "package/format.h"
#include "pe/dialog_template.h"

namespace marrowby {

// Room kept beside a text measured with Wine's fonts: Windows draws the dialog font with
// Microsoft Sans Serif or a per-locale face, whose texts come out wider or narrower.
inline constexpr double FIT_MARGIN = 0.10;
// The product name the check of the built-in texts puts into their %s: a build checks
// its own name.
inline constexpr std::u16string_view FIT_SAMPLE_PRODUCT = u"Sample Product Name";

// One locale's fonts as measured: the face the dialog font came out as, the dialog base
// units, the line heights and what a push button and a check box take beside a text.
struct FontGroup;

struct SlotFit {
    UiSlot slot = S_WINDOW_TITLE;
    std::u16string shown;              // the text as the control shows it
    int need = 0;                      // pixels: the narrowest width the text takes in `lines` lines
    int room = 0;                      // pixels the control gives the text
    int lines = 1;                     // lines the control shows
    bool titleFont = false;            // the page title's bold font, else the dialog's
    const char* where = "";            // the control: "the Browse button"
    int needUnits = 0, roomUnits = 0;  // the same two widths in dialog units
    // room / need - 1: 0.25 is a quarter to spare, below 0 the text is cut.
    double Margin() const { return need ? static_cast<double>(room) / need - 1 : 1e9; }
    bool Fits() const { return need * (1 + FIT_MARGIN) <= room; }
};

// Whether the slot is shown in a control of the dialog (the window title, the folder
// browser's prompt and the message boxes size themselves to their texts).
bool IsMeasuredSlot(UiSlot slot);
// The fit of a slot's text, formatted with the product name where the slot takes it;
// nullopt for a slot that is not measured or a template without its control.
std::optional<SlotFit> FitSlot(const DialogTemplate& dialog, uint16_t langId, UiSlot slot, std::u16string_view text,
                               std::u16string_view productName);
// What the remover's texts are measured with: its window title (the product's name and
// version, as the remover shows it), the installation folder and a file in it, a count.
struct RemoverSample {
    std::u16string productTitle, folder, file, count;
};
RemoverSample SampleFor(std::u16string_view productName, std::u16string_view version);
// A text of the remover's window measured where it shows it: "remover.confirm" etc., and
// the wizard's Cancel and Finish, which it shows on its Cancel button ("strings.cancel",
// "strings.finish").
struct RemoverFit {
    std::string key;
    SlotFit fit;
};
// Each text the remover's window (its own template, read from the remover as the
// wizard's is from the stub) shows in a language; an empty [remover] text is English's.
std::vector<RemoverFit> FitRemoverTexts(const DialogTemplate& remover, const LanguageTexts& language,
                                        const RemoverSample& sample);
// "needs 53 of the Browse button's 45 dialog units, 10 % kept for other fonts"
std::string FitProblem(const SlotFit& fit);

// The pieces, for the tests: the face and locale whose tables measure a language, a
// text's width in one of the two fonts, the lines it wraps to at a width.
std::string_view MeasuringLocale(uint16_t langId);
std::string_view MeasuredFace(uint16_t langId);
int TextWidth(uint16_t langId, bool titleFont, std::u16string_view text);
int WrappedLines(uint16_t langId, bool titleFont, std::u16string_view text, int width);

}  // namespace marrowby
