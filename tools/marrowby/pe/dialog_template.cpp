// Reading an extended dialog template: header, menu, class, caption and font, then one
// item per control, each aligned to four bytes.
#include "pe/dialog_template.h"

#include "base/bytes.h"
#include "base/error.h"
#include "pe/resources.h"

namespace marrowby {
namespace {

// Reads an extended dialog template in file order into a DialogTemplate. WizardDialog picks the
// resource by type and name and hands its bytes to ReadDialogTemplate, which pulls every field
// through one Cursor; Find then looks a control up by id. The fields have no index, so each must
// be consumed, wanted or not, to reach the next. Reads and skips check the remaining size and
// throw Error; Align4 only moves the position, and the next read checks it.
class Cursor {
  public:
    explicit Cursor(std::span<const uint8_t> data) : data_(data) {}
    uint16_t U16() {
        Need(2);
        uint16_t v = GetU16(data_, at_);
        at_ += 2;
        return v;
    }
    uint32_t U32() {
        Need(4);
        uint32_t v = GetU32(data_, at_);
        at_ += 4;
        return v;
    }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    void Skip(size_t n) {
        Need(n);
        at_ += n;
    }
    void Align4() { at_ = (at_ + 3) & ~size_t{3}; }
    // A name-or-ordinal field: the ordinal (text empty) or the text (ordinal 0).
    uint16_t NameOrOrdinal(std::u16string& text) {
        uint16_t first = U16();
        if (first == 0xFFFF) return U16();
        // The first word is already a character or the closing zero, so an empty field takes one
        // word. Characters are appended to whatever text held before.
        for (uint16_t c = first; c; c = U16()) text += static_cast<char16_t>(c);
        return 0;
    }

  private:
    void Need(size_t n) const {
        if (at_ + n > data_.size()) throw Error("the dialog template ends inside a field");
    }
    std::span<const uint8_t> data_;
    size_t at_ = 0;
};

}  // namespace

// The pointer leads into controls and is valid only until that vector changes; of equal ids the
// first wins.
const DialogControl* DialogTemplate::Find(int32_t id) const {
    for (const DialogControl& control : controls)
        if (control.id == id) return &control;
    return nullptr;
}

DialogTemplate ReadDialogTemplate(std::span<const uint8_t> data) {
    Cursor in(data);
    if (in.U16() != 1 || in.U16() != 0xFFFF) throw Error("the dialog template is not an extended one");
    DialogTemplate dialog;
    in.Skip(8);  // help id, extended style
    dialog.style = in.U32();
    uint16_t count = in.U16();
    in.Skip(4);  // x, y
    dialog.cx = in.S16();
    dialog.cy = in.S16();
    std::u16string ignored;
    in.NameOrOrdinal(ignored);  // menu
    in.NameOrOrdinal(ignored);  // class
    in.NameOrOrdinal(ignored);  // caption
    const uint32_t DS_SETFONT_BIT = 0x40;
    // The font fields exist only when this style bit is set; reading them without it would shift
    // every control after them.
    if (dialog.style & DS_SETFONT_BIT) {
        dialog.pointSize = in.U16();
        in.Skip(4);  // weight, italic, character set
        in.NameOrOrdinal(dialog.face);
    }
    for (uint16_t i = 0; i < count; ++i) {
        // Alignment counts from the start of the span, so data must begin at the template itself:
        // position 30 moves to 32, and 32 stays.
        in.Align4();
        DialogControl control;
        in.Skip(8);  // help id, extended style
        control.style = in.U32();
        control.x = in.S16();
        control.y = in.S16();
        control.cx = in.S16();
        control.cy = in.S16();
        control.id = static_cast<int32_t>(in.U32());
        control.classOrdinal = in.NameOrOrdinal(control.className);
        in.NameOrOrdinal(ignored);
        in.Skip(in.U16());  // creation data
        dialog.controls.push_back(std::move(control));
    }
    return dialog;
}

std::optional<DialogTemplate> WizardDialog(std::span<const uint8_t> stub) {
    for (const Resource& r : ReadResources(stub))
        if (r.type == RES_DIALOG && r.name == WIZARD_DIALOG_ID) return ReadDialogTemplate(r.data);
    return std::nullopt;
}

}  // namespace marrowby
