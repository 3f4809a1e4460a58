// The names under which settings and UI string slots appear in the manifest and in
// inspect's output, and the built-in English texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "package/format.h"

namespace marrowby {

// Manifest keys of the twelve settings under [product], in setting order.
extern const std::array<std::string_view, SETTING_COUNT> SETTING_KEYS;
// The settings' own names (ProductName, ...), in setting order.
extern const std::array<std::string_view, SETTING_COUNT> SETTING_NAMES;
// Manifest keys of the 23 UI string slots under [language.strings], in slot order.
extern const std::array<std::string_view, UI_STRING_COUNT> SLOT_KEYS;

using UiStrings = std::array<std::u16string, UI_STRING_COUNT>;

// The built-in English language: used as language 0 when the manifest names none,
// and for every slot a manifest language leaves out.
inline constexpr uint16_t ENGLISH_LANGID = 0x0409;
inline constexpr std::u16string_view ENGLISH_NAME = u"English";
const UiStrings& BuiltInEnglish();

std::optional<UiSlot> SlotByKey(std::string_view key);

}  // namespace marrowby
