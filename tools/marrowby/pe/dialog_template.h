// The wizard's dialog template as the stub carries it: the controls' places and
// styles, so that the builder measures a text against the control that shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marrowby {

inline constexpr uint32_t RES_DIALOG = 5, WIZARD_DIALOG_ID = 1;
inline constexpr uint16_t CLASS_BUTTON = 0x80, CLASS_EDIT = 0x81, CLASS_STATIC = 0x82;

struct DialogControl {
    int32_t id = 0;
    uint16_t classOrdinal = 0;  // 0 when the class is named
    std::u16string className;
    uint32_t style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
    uint32_t style = 0;
    int16_t cx = 0, cy = 0;
    uint16_t pointSize = 0;
    std::u16string face;
    std::vector<DialogControl> controls;

    const DialogControl* Find(int32_t id) const;
};

// An extended template (DLGTEMPLATEEX). Throws Error for a damaged one or another kind.
DialogTemplate ReadDialogTemplate(std::span<const uint8_t> data);
// The wizard's template in a stub; nullopt when it has none (a stand-in stub). Throws
// Error for a damaged one.
std::optional<DialogTemplate> WizardDialog(std::span<const uint8_t> stub);

}  // namespace marrowby
