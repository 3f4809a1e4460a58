// The names under which settings, UI string slots, architectures and Windows versions
// appear in the manifest, on the command line and in inspect's output, and the
// built-in English texts.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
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

// The builtin remover's own texts, [remover] of a translation and [language.remover] of
// a manifest, by key; each goes into its slot of the remover's data (REMOVER_SLOTS).
inline constexpr size_t REMOVER_TEXT_COUNT = 6;
extern const std::array<std::string_view, REMOVER_TEXT_COUNT> REMOVER_KEYS;
extern const std::array<RemoverSlot, REMOVER_TEXT_COUNT> REMOVER_SLOTS;
using RemoverStrings = std::array<std::u16string, REMOVER_TEXT_COUNT>;
const RemoverStrings& BuiltInRemoverEnglish();
std::optional<size_t> RemoverTextByKey(std::string_view key);

// Whether a LANGID names a language Windows knows: a defined primary language (low 10
// bits) with one of its defined sublanguages, or sublanguage 0 (the language as a whole).
// GetUserDefaultLangID never yields anything else, so another value never matches a user.
bool IsKnownLangId(uint16_t langId);

struct NamedBit {
    uint32_t bit;
    std::string_view name;
};

// The architecture bit that matches no host: the license entry's, carried but never
// installed.
inline constexpr uint32_t ARCH_NONE = 0x8;
// The architecture bits in bit order, the order inspect lists them in. The last,
// "none", only inspect shows; HOST_ARCH_BITS are the names a manifest and --arch take.
inline constexpr NamedBit ARCH_BITS[] = {
    {ARCH_X86, "x86"}, {ARCH_X64, "x64"}, {ARCH_ARM64, "arm64"}, {ARCH_NONE, "none"}};
inline constexpr std::span<const NamedBit> HOST_ARCH_BITS = std::span(ARCH_BITS).first(3);
// The Windows versions (OS_ bits) in bit order.
inline constexpr NamedBit OS_BITS[] = {{OS_2000, "2000"}, {OS_XP, "xp"},    {OS_VISTA, "vista"}, {OS_WIN7, "7"},
                                       {OS_WIN8, "8"},    {OS_WIN10, "10"}, {OS_LATER, "later"}};

// Name to bit, ordered by name: the order in which messages and the help list them.
std::map<std::string, uint32_t> BitsByName(std::span<const NamedBit> bits);
// BitsByName of OS_BITS and of HOST_ARCH_BITS: the names a manifest and the command line take.
const std::map<std::string, uint32_t>& OsNames();
const std::map<std::string, uint32_t>& ArchNames();

}  // namespace marrowby
