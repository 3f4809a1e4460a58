// The limits a package must respect because the stub trusts its catalog: texts that
// fit the stub's buffers, formats that read only the arguments the stub passes, and
// relative names that stay inside the installation folder. The manifest reader
// refuses what breaks them; verify checks a finished installer against the same rules.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"

namespace marrowby {

using Problem = std::optional<std::string>;  // nullopt: the text is fine

// A formatted slot text: at most one %s, and a percent sign only in %s or %%.
Problem CheckSlotFormat(std::u16string_view format);
// Units a checked slot format shows once its %s is replaced by argLength units.
size_t ShownLength(std::u16string_view format, size_t argLength);
// ConfigArgs, handed to wsprintfW with the dialog handle (an integer) and the previous
// version (a wide string): in order, at most one integer conversion and then at most
// one wide-string conversion; %% is a percent sign.
Problem CheckConfigArgs(std::u16string_view format);
// A Windows path that holds a tab, a newline, a backspace, a form feed or a carriage
// return: most likely a backslash of a double-quoted TOML string ("bin\tool.exe") taken
// as an escape. The message names it and says to write the path in single quotes
// (example: such a path as it should be written).
Problem ControlCharacterHint(std::u16string_view path, std::u16string_view example);
// A file name relative to the installation folder, backslashes between components.
// A directory-only entry's name may end with a backslash.
Problem CheckRelativeName(std::u16string_view name, bool directoryOnly);
// The same for the name of a file, such as the main program or the license.
inline Problem CheckRelativeFileName(std::u16string_view name) {
    return CheckRelativeName(name, false);
}

struct LanguageTexts {
    uint16_t langId = 0;
    std::u16string name;
    UiStrings strings;
    // The builtin remover's texts; empty ones are English's. Only its data holds them.
    RemoverStrings remover = {};
};

// The first language before `index` with the same name and texts: the one whose copy
// under another LANGID language `index` is (the builder adds such copies). nullopt for
// a language of its own.
std::optional<size_t> CopiedLanguage(const std::vector<LanguageTexts>& languages, size_t index);

// How the caller names the things that can be wrong (manifest keys, or package terms).
struct TextKeys {
    std::function<std::string(Setting)> setting;
    std::function<std::string(size_t language)> language;
    std::function<std::string(size_t language, UiSlot slot)> slot;
    std::string languages;  // the list of languages as a whole
};

// Every Windows version the OS_ bits name.
inline constexpr uint32_t OS_ALL = OS_2000 | OS_XP | OS_VISTA | OS_WIN7 | OS_WIN8 | OS_WIN10 | OS_LATER;

// The uninstall key's path below HKLM as the installer makes it from the product name:
// the low byte of each UTF-16 unit, a zero byte or a backslash as '_'. Shown reads each byte as the
// character of that number (Latin-1).
std::string UninstallKeyPath(std::u16string_view productName);
std::string UninstallKeyShown(std::u16string_view productName);

// Languages a package can hold: languageCount is one byte.
inline constexpr size_t LANGUAGE_MAX = UINT8_MAX;

// Checks settings and languages against every text limit; appends one "key: problem"
// line per fault. leftToBuilder, when given, counts the lines for limits the installer
// leaves to the builder (it loads such a package): formats and shown lengths.
void CheckTexts(const std::array<std::u16string, SETTING_COUNT>& settings, const std::vector<LanguageTexts>& languages,
                const TextKeys& keys, std::vector<std::string>& problems, size_t* leftToBuilder = nullptr);

}  // namespace marrowby
