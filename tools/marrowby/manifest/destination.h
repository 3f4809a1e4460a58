// What the builder can tell at build time about the folder the wizard proposes: whether
// default_dir can be a destination at all, and which entries would not fit under it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"

namespace marrowby {

// The longest name of an entry: behind the shortest folder the wizard accepts, "C:\",
// it still makes a path the system takes (259 units).
inline constexpr size_t ENTRY_NAME_MAX = 256;
// nullopt, or why the name is too long for every destination.
std::optional<std::string> CheckEntryNameLength(std::u16string_view name);

// A folder text with its %VARIABLES% replaced by their usual values as the installer, a
// 32-bit process on 64-bit Windows, finds them ("%ProgramFiles%" is
// "C:\Program Files (x86)"); nullopt when it names a variable without a usual value.
std::optional<std::u16string> ExpandUsualVariables(std::u16string_view text);

// The folder the wizard proposes, with its trailing backslash: default_dir expanded,
// else the Program Files folder for 32-bit programs and the product name; nullopt when
// default_dir names a variable without a usual value.
std::optional<std::u16string> DefaultDestination(const std::array<std::u16string, SETTING_COUNT>& settings);

// default_dir must name a full path (a drive or a network share, or start with a
// variable that gives one); the wizard keeps Next greyed for any other.
std::optional<std::string> CheckDefaultDir(std::u16string_view defaultDir);

// %ProgramFiles% in default_dir of a package that registers in the 64-bit view: the
// installer, a 32-bit process, gets the x86 folder while its uninstall key goes to the
// 64-bit list. nullopt when that is not the case.
std::optional<std::string> ProgramFilesWarning(std::u16string_view defaultDir, bool registry64);

// nullopt, or why an entry of that name cannot be written under the destination.
std::optional<std::string> DestinationFitWarning(std::u16string_view name, std::u16string_view destination);

}  // namespace marrowby
