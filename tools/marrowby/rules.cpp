/*
 * Checks the texts that go into a package and says in words what is wrong with them. CheckTexts is
 * the collecting pass: it goes through the settings, then through the strings of each language,
 * and appends what it finds under the text's key instead of stopping at the first problem. The
 * checks of a single text return their first problem, or nullopt when there is none. For a
 * formatted string the order matters, since ShownLength counts on a format that CheckSlotFormat
 * has accepted. Lengths are in UTF-16 units.
 */
#include "rules.h"

#include "text.h"

namespace marrowby {
namespace {

constexpr size_t LANGUAGE_MAX = 255;  // languageCount is one byte

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

std::string Quote(std::u16string_view text) {
    return "\"" + Utf16ToUtf8(text) + "\"";
}

// The argument each formatted slot receives, by length: the product title for the
// window title, a destination path of up to MAX_PATH - 1 units for the folder
// question (not knowable at build time, so the longest one counts), else ProductName.
size_t ArgumentLength(UiSlot slot, size_t nameLength, size_t titleLength) {
    if (slot == S_WINDOW_TITLE) return titleLength;
    if (slot == S_FOLDER_EXISTS) return PATH_ROOM - 1;
    return nameLength;
}

std::string ArgumentName(UiSlot slot) {
    if (slot == S_WINDOW_TITLE) return "the product title";
    if (slot == S_FOLDER_EXISTS) return "a destination path of " + std::to_string(PATH_ROOM - 1) + " units";
    return "the product name";
}

}  // namespace

// Accepts plain text, %% and at most one %s. A percent sign at the very end has no next character,
// reads as 0 here and is refused like any other stray one.
Problem CheckSlotFormat(std::u16string_view format) {
    int strings = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') continue;
        char16_t next = i + 1 < format.size() ? format[i + 1] : 0;
        if (next == u's') {
            if (++strings > 1) return "holds more than one %s; the text receives one argument";
        } else if (next != u'%') {
            return "a percent sign must start %s or %%; write %% to show one";
        }
        // Steps over the second character of the pair, so "%%s" is a percent sign and a plain s,
        // not a string conversion.
        ++i;
    }
    return std::nullopt;
}

// The length after formatting, without the terminator: %s counts as the argument, %% as one unit.
// "Install %s" with an argument of 10 units gives 8 + 10 = 18.
size_t ShownLength(std::u16string_view format, size_t argLength) {
    size_t length = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size()) {
            length += format[i + 1] == u's' ? argLength : 1;
            ++i;
        } else {
            ++length;
        }
    }
    return length;
}

// Walks the format as a small state machine over `used`: "%d %s" takes it from 0 to 1 to 2. Text
// without conversions passes, and so does an integer conversion alone, but a string conversion
// needs the integer before it, because arguments are taken by position.
Problem CheckConfigArgs(std::u16string_view format) {
    const std::string rule =
        "; the arguments are the dialog handle (one integer conversion: %d %i %u %x %X) followed by the previous "
        "version (one wide-string conversion: %s or %ls)";
    int used = 0;  // 1 after the integer conversion, 2 after the string conversion
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') continue;
        size_t start = i++;
        // i already stands on the second percent sign, and the loop's own step moves past it.
        if (i < format.size() && format[i] == u'%') continue;
        // Each flag at most once and in this order, as the system formatter reads them:
        // "%0-5d" is to it an unknown conversion that takes no argument, so a string
        // conversion after it would read the dialog handle as text.
        for (char16_t flag : {u'-', u'#', u'0'})
            if (i < format.size() && format[i] == flag) ++i;
        while (i < format.size() && IsDigit(format[i])) ++i;
        if (i < format.size() && format[i] == u'.')
            for (++i; i < format.size() && IsDigit(format[i]);) ++i;
        bool wide = i < format.size() && format[i] == u'l';
        bool narrow = i < format.size() && format[i] == u'h';  // %hs would read an ANSI string
        if (wide || narrow) ++i;
        // A format that ends inside a conversion, such as "%5", gives type 0 and is refused below.
        // So is "%*d", whose star would take an argument of its own.
        char16_t type = i < format.size() ? format[i] : 0;
        std::string conversion = Utf16ToUtf8(format.substr(start, i + 1 - start));
        bool integer = type == u'd' || type == u'i' || type == u'u' || type == u'x' || type == u'X';
        if (narrow || (!integer && type != u's')) return "conversion \"" + conversion + "\" is not allowed" + rule;
        // This also catches an integer conversion after the string one, when used is 2.
        if (integer && used > 0) return "conversion \"" + conversion + "\" is a second integer conversion" + rule;
        if (type == u's' && used == 0)
            return "conversion \"" + conversion + "\" comes before an integer conversion" + rule;
        if (type == u's' && used == 2) return "conversion \"" + conversion + "\" is a second string conversion" + rule;
        used = integer ? 1 : 2;
    }
    return std::nullopt;
}

// The first failing check decides the message, so "C:\x" is reported as a drive and not as a
// colon. The empty check must come first, since name[0] and rest.back() need a character.
Problem CheckRelativeName(std::u16string_view name, bool directoryOnly) {
    if (name.empty()) return "is empty";
    if (name.find(u'\0') != name.npos) return "holds a NUL character";
    if (name.find(u'/') != name.npos) return Quote(name) + " holds a forward slash; separate folders with a backslash";
    if (name.size() >= 2 && name[1] == u':') return Quote(name) + " names a drive; names are relative";
    if (name.find(u':') != name.npos) return Quote(name) + " holds a colon";
    if (name[0] == u'\\') return Quote(name) + " starts with a backslash; names are relative";
    std::u16string_view rest = name;
    // Only one closing backslash is dropped: "bin\" passes as a folder, while "bin\\" still has an
    // empty last component. Without directoryOnly, "bin\" is refused too.
    if (directoryOnly && rest.back() == u'\\') rest.remove_suffix(1);
    for (size_t start = 0;;) {
        size_t end = std::min(rest.find(u'\\', start), rest.size());
        std::u16string_view part = rest.substr(start, end - start);
        if (part.empty()) return Quote(name) + " has an empty component";
        if (part == u"." || part == u"..") return Quote(name) + " has a \".\" or \"..\" component";
        // The last component ends at the end of the text; leaving here keeps start from running
        // past it.
        if (end == rest.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

void CheckTexts(const std::array<std::u16string, SETTING_COUNT>& settings, const std::vector<LanguageTexts>& languages,
                const TextKeys& keys, std::vector<std::string>& problems) {
    auto add = [&](const std::string& key, const std::string& message) { problems.push_back(key + ": " + message); };

    for (uint32_t s = 0; s < SETTING_COUNT; ++s)
        if (settings[s].find(u'\0') != std::u16string::npos) add(keys.setting(Setting(s)), "holds a NUL character");
    for (Setting s : {SETTING_PRODUCT_NAME, SETTING_PRODUCT_VERSION, SETTING_PUBLISHER})
        if (settings[s].empty()) add(keys.setting(s), "is required and must not be empty");

    const std::u16string& name = settings[SETTING_PRODUCT_NAME];
    if (name.size() > PRODUCT_NAME_MAX)
        add(keys.setting(SETTING_PRODUCT_NAME), "is " + std::to_string(name.size()) + " UTF-16 units long; at most " +
                                                    std::to_string(PRODUCT_NAME_MAX) + " fit the uninstall key path");
    // Name, one space, version: a name of 10 units and a version of 5 make 16. The room includes
    // the terminator, hence the - 1 in the comparison.
    size_t titleLength = name.size() + 1 + settings[SETTING_PRODUCT_VERSION].size();
    if (titleLength > PRODUCT_TITLE_ROOM - 1)
        add(keys.setting(SETTING_PRODUCT_VERSION), "the product title (name, a space, version) is " +
                                                       std::to_string(titleLength) + " UTF-16 units long; at most " +
                                                       std::to_string(PRODUCT_TITLE_ROOM - 1) + " fit");
    // The main program is optional, so an empty setting is skipped here, where CheckRelativeName
    // would call it a problem.
    if (!settings[SETTING_MAIN_EXE].empty())
        if (Problem p = CheckRelativeName(settings[SETTING_MAIN_EXE], false)) add(keys.setting(SETTING_MAIN_EXE), *p);
    if (Problem p = CheckConfigArgs(settings[SETTING_CONFIG_ARGS])) add(keys.setting(SETTING_CONFIG_ARGS), *p);

    if (languages.empty()) add(keys.languages, "the package needs at least one language");
    if (languages.size() > LANGUAGE_MAX)
        add(keys.languages,
            std::to_string(languages.size()) + " languages; at most " + std::to_string(LANGUAGE_MAX) + " fit");
    for (size_t l = 0; l < languages.size(); ++l) {
        if (languages[l].name.find(u'\0') != std::u16string::npos) add(keys.language(l), "holds a NUL character");
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s) {
            UiSlot slot = UiSlot(s);
            const std::u16string& text = languages[l].strings[s];
            // A string with a NUL gets this one message; its format and length are not looked at
            // further.
            if (text.find(u'\0') != std::u16string::npos) {
                add(keys.slot(l, slot), "holds a NUL character");
                continue;
            }
            // The format and length checks below apply to formatted slots only; a plain slot is
            // checked here for NUL alone.
            if (!UI_SLOT_RULES[s].formatted) continue;
            if (Problem p = CheckSlotFormat(text)) {
                add(keys.slot(l, slot), *p);
                continue;
            }
            // Measured with the argument this slot receives, so a long product name can make a
            // translation too long that fits with a short one.
            size_t shown = ShownLength(text, ArgumentLength(slot, name.size(), titleLength));
            if (shown > UI_SLOT_RULES[s].room - 1u)
                add(keys.slot(l, slot), "shows " + std::to_string(shown) + " UTF-16 units with " + ArgumentName(slot) +
                                            "; at most " + std::to_string(UI_SLOT_RULES[s].room - 1) + " fit");
        }
    }
}

}  // namespace marrowby
