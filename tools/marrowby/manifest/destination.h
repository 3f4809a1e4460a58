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

// A default_dir without a drive, a server or a leading variable: a folder below the
// Program Files folder of the package's registry view, as the installer takes it.
bool BelowProgramFiles(std::u16string_view defaultDir);

// The folder the wizard proposes on 64-bit Windows, with its trailing backslash:
// default_dir expanded, or below the Program Files folder of the registry view, else
// that folder and the product name; nullopt when default_dir names a variable without
// a usual value.
std::optional<std::u16string> DefaultDestination(const std::array<std::u16string, SETTING_COUNT>& settings,
                                                 bool registry64);

// default_dir must name a full path (a drive or a network share, or start with a
// variable that gives one), or a folder below Program Files; the wizard keeps Next
// greyed for any other.
std::optional<std::string> CheckDefaultDir(std::u16string_view defaultDir);

// %ProgramW6432% in default_dir (missing on 32-bit Windows), and %ProgramFiles% in the
// default_dir of a package that registers in the 64-bit view: the installer, a 32-bit
// process, gets the x86 folder while its uninstall key goes to the 64-bit list. nullopt
// when neither is the case.
std::optional<std::string> ProgramFilesWarning(std::u16string_view defaultDir, bool registry64);

// nullopt, or why an entry of that name cannot be written under the destination.
std::optional<std::string> DestinationFitWarning(std::u16string_view name, std::u16string_view destination);

}  // namespace marrowby
