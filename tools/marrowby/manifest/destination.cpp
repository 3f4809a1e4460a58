// The build-time checks of default_dir: its form and which entry paths would pass the
// stub's length limit.
#include "manifest/destination.h"

#include <algorithm>
#include <cctype>

#include "block/rules.h"
#include "os/text.h"

namespace marrowby {
namespace {

// PATH_ROOM less the terminator: the longest path the system takes.
constexpr size_t PATH_MAX_UNITS = PATH_ROOM - 1;

// The usual values of the variables a default folder takes, as a 32-bit process on
// 64-bit Windows sees them (its Program Files folder is the x86 one).
const struct {
    // Written in lower case, because ExpandUsualVariables lowers the name it looks up before
    // comparing; a capital here would keep the entry from ever matching.
    const char* name;
    const char16_t* value;
} USUAL_VALUES[] = {
    {"programfiles", u"C:\\Program Files (x86)"},
    {"programfiles(x86)", u"C:\\Program Files (x86)"},
    {"programw6432", u"C:\\Program Files"},
    {"commonprogramfiles", u"C:\\Program Files (x86)\\Common Files"},
    {"commonprogramfiles(x86)", u"C:\\Program Files (x86)\\Common Files"},
    {"systemdrive", u"C:"},
    {"systemroot", u"C:\\Windows"},
    {"windir", u"C:\\Windows"},
    {"programdata", u"C:\\ProgramData"},
    {"allusersprofile", u"C:\\ProgramData"},
    {"public", u"C:\\Users\\Public"},
};

// Gives one char for each UTF-16 unit. Units outside ASCII become "?", which no name in
// USUAL_VALUES holds, so such a variable name cannot match by accident.
std::string Lower(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?';
    return out;
}

// A drive letter counts only with both colon and backslash: "C:\" passes, while "C:" and "C:Apps"
// fail. Behind two leading backslashes nothing more is looked at.
bool FullPath(std::u16string_view path) {
    bool drive = path.size() >= 3 && path[1] == u':' && path[2] == u'\\' &&
                 ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    return drive || path.starts_with(u"\\\\");
}

}  // namespace

std::optional<std::string> CheckEntryNameLength(std::u16string_view name) {
    if (name.size() <= ENTRY_NAME_MAX) return std::nullopt;
    return "\"" + Utf16ToUtf8(name) + "\" is " + std::to_string(name.size()) + " UTF-16 units long; at most " +
           std::to_string(ENTRY_NAME_MAX) + " fit below the shortest destination folder (C:\\)";
}

std::optional<std::u16string> ExpandUsualVariables(std::u16string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign with no partner further on is kept as an ordinary character: "100%" comes
        // out unchanged.
        size_t end = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string_view::npos;
        if (end == std::u16string_view::npos) {
            out += text[i];
            continue;
        }
        std::string name = Lower(text.substr(i + 1, end - i - 1));
        auto known = std::find_if(std::begin(USUAL_VALUES), std::end(USUAL_VALUES),
                                  [&](const auto& v) { return name == v.name; });
        // One unknown name gives up the whole text, so no caller gets it half expanded. "%%" ends
        // here too, its name being empty.
        if (known == std::end(USUAL_VALUES)) return std::nullopt;
        out += known->value;
        // Continues behind the closing percent sign: for "%windir%\x", end is 7, the name is the 6
        // characters from 1, and the loop goes on at 8.
        i = end;
    }
    return out;
}

// Looks at the first two characters only, so a variable further on ("Vendor\%X%") still gives true
// and CheckDefaultDir refuses it separately. An empty text gives false; the callers deal with it
// beforehand.
bool BelowProgramFiles(std::u16string_view defaultDir) {
    // The installer's own test: no variable first, no drive, no server.
    return !defaultDir.empty() && defaultDir[0] != u'%' && !(defaultDir.size() >= 2 && defaultDir[1] == u':') &&
           !defaultDir.starts_with(u"\\\\");
}

std::optional<std::u16string> DefaultDestination(const std::array<std::u16string, SETTING_COUNT>& settings,
                                                 bool registry64) {
    // The Program Files folder of the registry view, as the installer reads it on 64-bit
    // Windows: for 32-bit programs unless the package uses the 64-bit view.
    std::u16string programFiles = registry64 ? u"C:\\Program Files\\" : u"C:\\Program Files (x86)\\";
    const std::u16string& defaultDir = settings[SETTING_DEFAULT_DIR];
    std::u16string folder;
    if (defaultDir.empty()) {
        folder = programFiles + settings[SETTING_PRODUCT_NAME];
    } else if (BelowProgramFiles(defaultDir)) {
        folder = programFiles + defaultDir;
    } else {
        std::optional<std::u16string> expanded = ExpandUsualVariables(defaultDir);
        if (!expanded) return std::nullopt;
        folder = *expanded;
    }
    while (!folder.empty() && folder.back() == u' ') folder.pop_back();
    // Trailing spaces are gone by now, so "C:\Apps " ends up as "C:\Apps\". DestinationFitWarning
    // adds a name's length straight to this one and relies on the separator being counted.
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
    return folder;
}

std::optional<std::string> CheckDefaultDir(std::u16string_view defaultDir) {
    if (defaultDir.empty()) return std::nullopt;
    // In a double-quoted TOML string \n and \b are escapes, so "C:\new\bin" arrives with a line
    // feed and a backspace in place of each backslash and the letter after it.
    if (Problem hint = ControlCharacterHint(defaultDir, u"C:\\new\\bin")) return hint;
    // Tested before the two forms part, so "C:/Apps" and "Vendor/Hello" both get this message; the
    // first would otherwise only be called not a full path.
    if (defaultDir.find(u'/') != std::u16string_view::npos)
        return "\"" + Utf16ToUtf8(defaultDir) +
               "\" holds a forward slash; Windows paths take backslashes ('C:\\Apps\\Hello', 'Vendor\\Hello')";
    if (BelowProgramFiles(defaultDir)) {
        // A folder below Program Files is taken as written: the installer expands no
        // variable in it.
        if (defaultDir.find(u'%') != std::u16string_view::npos)
            return "\"" + Utf16ToUtf8(defaultDir) +
                   "\" is a folder below Program Files, where no variable is expanded; start it with the variable "
                   "(%SystemDrive%\\Apps) or leave the percent signs out";
        if (Problem p = CheckRelativeName(defaultDir, true)) return *p + " (a folder below Program Files)";
        return std::nullopt;
    }
    std::optional<std::u16string> expanded = ExpandUsualVariables(defaultDir);
    // A variable without a usual value may still give a full path on the user's machine.
    if (!expanded || FullPath(*expanded)) return std::nullopt;
    // Texts that end here are, for example, "C:Apps" and "%SystemDrive%Apps", which expands to the
    // same.
    return "\"" + Utf16ToUtf8(defaultDir) +
           "\" is not a full path; the wizard would show it with Next greyed: start it with a drive "
           "(C:\\Apps\\Hello) or a variable (%SystemDrive%\\Apps\\Hello), or write a folder below Program Files "
           "without a drive (Vendor\\Hello)";
}

std::optional<std::string> ProgramFilesWarning(std::u16string_view defaultDir, bool registry64) {
    std::string lower = Lower(defaultDir);
    // Tested first and for either registry view; a text that holds both variables gets this
    // warning alone. The variable is found anywhere in the text, not just at its start.
    if (lower.find("%programw6432%") != std::string::npos)
        return "%ProgramW6432% exists only on 64-bit Windows (from Windows 7 on): on 32-bit Windows the wizard "
               "shows the text unexpanded, with Next greyed; write the folder below Program Files without a drive "
               "(default_dir = 'Vendor\\Product'): the installer puts it below the Program Files folder of the "
               "package's registry view on every host";
    // The closing percent sign is part of the search, so "%ProgramFiles(x86)%", which asks for the
    // x86 folder outright, draws no warning.
    if (!registry64 || lower.find("%programfiles%") == std::string::npos) return std::nullopt;
    return "%ProgramFiles% is the 32-bit Program Files folder for the installer, a 32-bit process, while "
           "registry_64bit registers the product in the 64-bit list; write the folder below Program Files without "
           "a drive (default_dir = 'Vendor\\Product'), or leave default_dir out: the wizard then proposes a folder "
           "below the Program Files folder of the registry view, right on every host";
}

std::optional<std::string> DestinationFitWarning(std::u16string_view name, std::u16string_view destination) {
    // The limit itself still fits: "C:\Program Files (x86)\Hello\" has 29 units, so a name of 230
    // makes 259 and passes, while one of 231 does not.
    if (destination.size() + name.size() <= PATH_MAX_UNITS) return std::nullopt;
    return "\"" + Utf16ToUtf8(name) + "\" is " + std::to_string(name.size()) +
           " UTF-16 units long; under the default folder " + Utf16ToUtf8(destination) + " (" +
           std::to_string(destination.size()) + " units) it makes a path of " +
           std::to_string(destination.size() + name.size()) + ", past the " + std::to_string(PATH_MAX_UNITS) +
           " Windows takes: the install fails there unless the user picks a shorter folder";
}

}  // namespace marrowby
