// The stub's limits applied to a package before it is written: texts, formats, names,
// paths.
#include "block/rules.h"

#include <algorithm>
#include <utility>

#include "host/registry_rules.h"
#include "install/config_format.h"
#include "package/catalog.h"
#include "package/entry_name.h"
#include "package/strings.h"
#include "os/text.h"

namespace marrowby {
namespace {

// Messages are UTF-8 while names are UTF-16, so a name is converted here before it goes between
// the quotes.
std::string Quote(std::u16string_view text) {
    return "\"" + Utf16ToUtf8(text) + "\"";
}

// The argument each formatted slot receives, by length: the product title for the
// window title, a destination path of up to MAX_PATH - 1 units for the folder
// question (not knowable at build time, so the longest one counts), else ProductName.
size_t ArgumentLength(UiSlot slot, size_t nameLength, size_t titleLength) {
    // CheckTexts passes nameLength and titleLength in UTF-16 units without a terminator, so the
    // path case drops its terminator too. A slot added here with an argument of its own also needs
    // a line in ArgumentName, or the message would name the wrong argument.
    if (slot == S_WINDOW_TITLE) return titleLength;
    if (slot == S_FOLDER_EXISTS) return PATH_ROOM - 1;
    return nameLength;
}

// Words for the argument whose length ArgumentLength gave; the two must test the same slots.
std::string ArgumentName(UiSlot slot) {
    if (slot == S_WINDOW_TITLE) return "the product title";
    if (slot == S_FOLDER_EXISTS) return "a destination path of " + std::to_string(PATH_ROOM - 1) + " units";
    return "the product name";
}

}  // namespace

std::string UninstallKeyPath(std::u16string_view productName) {
    // The installer's own rule. No name here holds a NUL (the manifest refuses control
    // characters, a package's settings end at their first), and the buffer always fits.
    std::u16string name(productName);
    // Each UTF-16 unit becomes one byte, so the root, the name's units and a terminator are the
    // exact size. The resize below then drops the terminator, which must not count as part of the
    // path.
    std::string path(UNINSTALL_KEY_ROOT_LENGTH + name.size() + 1, '\0');
    BuildUninstallKeyPathFrom(path.data(), static_cast<uint32_t>(path.size()), name.c_str());
    path.resize(UNINSTALL_KEY_ROOT_LENGTH + name.size());
    return path;
}

std::string UninstallKeyShown(std::u16string_view productName) {
    std::string shown;
    for (char c : UninstallKeyPath(productName)) {
        // Where char is signed, the byte 0xE9 would be negative, pass the test for below 0x20 and
        // be shown as a control character. Going through unsigned char keeps it at 233, which
        // becomes U+00E9 and two bytes of UTF-8.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            shown += "\\x" + Hex(byte, 2).substr(2);  // U+041F keeps 0x1F, a control character
        else
            shown += Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(byte)));
    }
    return shown;
}

// Walks the text one percent sign at a time. "100%% of %s" passes, while "100% of %s" fails at its
// first sign, because a space follows it.
Problem CheckSlotFormat(std::u16string_view format) {
    int strings = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') continue;
        // A percent sign at the very end gets 0 as its next character and is refused below like
        // any other stray one.
        char16_t next = i + 1 < format.size() ? format[i + 1] : 0;
        if (next == u's') {
            if (++strings > 1) return "holds more than one %s; the text receives one argument";
        } else if (next != u'%') {
            return "a percent sign must start %s or %%; write %% to show one";
        }
        // Steps over the second character of the pair. Without this, the second sign of "%%s"
        // would start a pair of its own and be counted as a %s.
        ++i;
    }
    return std::nullopt;
}

// Formats for real and measures the result instead of working it out. "Install %s?" with an
// argument of 5 units shows 8 + 5 + 1 = 14 units, in a buffer of 11 + 5 + 1 = 17.
size_t ShownLength(std::u16string_view format, size_t argLength) {
    // The installer's own formatter on a stand-in argument; with at most one %s (checked
    // first) nothing shown is longer than the format and the argument together.
    std::u16string text(format), arg(argLength, u'x');
    std::u16string out(text.size() + arg.size() + 1, u'\0');
    return FormatSlotText(out.data(), static_cast<uint32_t>(out.size()), text.c_str(), arg.c_str());
}

// Keeps the last conversion's kind in `used`, which can go from none to integer to string and no
// other way. "/w %d /v %s" and "/w %d" pass; "%s" alone, "%d %d" and "%d %s %d" are refused.
Problem CheckConfigArgs(std::u16string_view format) {
    const std::string rule =
        "; the arguments are the dialog handle (one integer conversion: %d %i %u %x %X) followed by the previous "
        "version (one wide-string conversion: %s or %ls)";
    const std::u16string text(format);  // the reader stops at the terminator; a NUL inside is reported apart
    // The text is copied because the format is a view that need not end in a NUL. A percent sign
    // at the end then leaves p on the copy's terminator, which can still be read.
    const char16_t* const begin = text.c_str();
    int used = 0;  // the last conversion taken, CONVERSION_INTEGER or CONVERSION_STRING
    for (const char16_t* p = begin; p < begin + text.size();) {
        if (*p++ != u'%') continue;
        if (*p == u'%') {
            ++p;
            continue;
        }
        // p already stands behind the percent sign, so the conversion starts one unit back.
        // ReadConversion moves p past what it read, and since copy and format have the same
        // offsets, the message can quote exactly that part.
        const char16_t* start = p - 1;
        int kind = ReadConversion(&p);
        std::string conversion = Utf16ToUtf8(format.substr(start - begin, p - start));
        if (kind == CONVERSION_OTHER) return "conversion \"" + conversion + "\" is not allowed" + rule;
        // The test is for any earlier conversion: a string is accepted only after an integer, so
        // an integer that follows either kind is the second one.
        if (kind == CONVERSION_INTEGER && used > 0)
            return "conversion \"" + conversion + "\" is a second integer conversion" + rule;
        // The arguments are taken in order, so a string conversion in first place would read the
        // dialog handle as a pointer to text.
        if (kind == CONVERSION_STRING && used == 0)
            return "conversion \"" + conversion + "\" comes before an integer conversion" + rule;
        if (kind == CONVERSION_STRING && used == CONVERSION_STRING)
            return "conversion \"" + conversion + "\" is a second string conversion" + rule;
        used = kind;
    }
    return std::nullopt;
}

// Looks for the characters in the table's order, not the path's, and reports one. A path with both
// a newline and a tab is reported for the tab. Control characters outside the table give nullopt
// and are left to the caller's other checks.
Problem ControlCharacterHint(std::u16string_view path, std::u16string_view example) {
    static const struct {
        char16_t character;
        const char* what;
    } ESCAPES[] = {{u'\b', "a backspace (\\b)"},
                   {u'\t', "a tab (\\t)"},
                   {u'\n', "a newline (\\n)"},
                   {u'\f', "a form feed (\\f)"},
                   {u'\r', "a carriage return (\\r)"}};
    for (const auto& escape : ESCAPES)
        if (path.find(escape.character) != path.npos)
            return "holds " + std::string(escape.what) +
                   ", which a backslash in a double-quoted string makes; write Windows paths in single quotes ('" +
                   Utf16ToUtf8(example) + "'), where a backslash is a backslash";
    return std::nullopt;
}

Problem CheckRelativeName(std::u16string_view name, bool directoryOnly) {
    // Comes first because name[0] below needs at least one character.
    if (name.empty()) return "is empty";
    if (name.find(u'\0') != name.npos) return "holds a NUL character";
    // Placed ahead of the general rules so that a tab made by an escape gets advice on quoting,
    // not just the message about forbidden characters.
    if (Problem hint = ControlCharacterHint(name, u"bin\\tool.exe")) return hint;
    if (name.find(u'/') != name.npos) return Quote(name) + " holds a forward slash; separate folders with a backslash";
    // Must come before the test for a colon anywhere, which would also catch a drive but say less:
    // "C:\tool.exe" is told about the drive, "tool.exe:x" about the colon.
    if (name.size() >= 2 && name[1] == u':') return Quote(name) + " names a drive; names are relative";
    if (name.find(u':') != name.npos) return Quote(name) + " holds a colon";
    if (name[0] == u'\\') return Quote(name) + " starts with a backslash; names are relative";
    // The rest is the installer's own rule, so that the builder never writes a name that
    // the installer would refuse as damage.
    switch (CheckEntryName(name.data(), static_cast<uint32_t>(name.size()), directoryOnly)) {
        case NAME_OK:
            return std::nullopt;
        case NAME_EMPTY_COMPONENT:
            return Quote(name) + " has an empty component";
        case NAME_DOT_COMPONENT:
            return Quote(name) + " has a \".\" or \"..\" component";
        case NAME_FORBIDDEN_CHARACTER:
            return Quote(name) +
                   " holds a character that Windows does not allow in names (< > \" | ? * or a control character)";
        case NAME_TRAILING_DOT_OR_SPACE:
            return Quote(name) + " has a component ending with a dot or a space, which Windows strips";
        case NAME_DEVICE:
            return Quote(name) + " has a component that Windows opens as a device (CON, NUL, COM1...)";
    }
    // Reached only by a result that has no case above, since every case returns. Such a result
    // would let the name pass, so a new kind of refusal in CheckEntryName needs its own case here.
    return std::nullopt;
}

// Gathers every fault instead of stopping at the first, so that one run shows them all. Where a
// later check relies on an earlier one, as the shown length relies on a valid format, the slot is
// skipped after its first fault.
void CheckTexts(const std::array<std::u16string, SETTING_COUNT>& settings, const std::vector<LanguageTexts>& languages,
                const TextKeys& keys, std::vector<std::string>& problems, size_t* leftToBuilder) {
    auto add = [&](const std::string& key, const std::string& message) { problems.push_back(key + ": " + message); };
    // For faults in formats and shown lengths: the line is added like any other and counted as
    // well, so the caller can tell whether all the problems are of this kind.
    auto addLeft = [&](const std::string& key, const std::string& message) {
        add(key, message);
        if (leftToBuilder) ++*leftToBuilder;
    };

    for (uint32_t s = 0; s < SETTING_COUNT; ++s)
        if (settings[s].find(u'\0') != std::u16string::npos) add(keys.setting(Setting(s)), "holds a NUL character");
    const std::u16string& name = settings[SETTING_PRODUCT_NAME];
    // The one added unit is the space between name and version: 10 and 5 units make a title of 16.
    size_t titleLength = name.size() + 1 + settings[SETTING_PRODUCT_VERSION].size();
    // Clamps before narrowing: a length of 2^32 would otherwise become 0 and read as a missing
    // text. A quarter of the range still lets two such lengths be added without wrapping.
    auto units = [&](Setting s) { return static_cast<uint32_t>(std::min<size_t>(settings[s].size(), UINT32_MAX / 4)); };
    uint32_t broken = BrokenSettingLimits(units(SETTING_PRODUCT_NAME), units(SETTING_PRODUCT_VERSION),
                                          !settings[SETTING_PUBLISHER].empty());
    for (auto [limit, s] : {std::pair{LIMIT_NO_PRODUCT_NAME, SETTING_PRODUCT_NAME},
                            {LIMIT_NO_PRODUCT_VERSION, SETTING_PRODUCT_VERSION},
                            {LIMIT_NO_PUBLISHER, SETTING_PUBLISHER}})
        if (broken & limit) add(keys.setting(s), "is required and must not be empty");
    if (broken & LIMIT_PRODUCT_NAME_LENGTH)
        add(keys.setting(SETTING_PRODUCT_NAME), "is " + std::to_string(name.size()) + " UTF-16 units long; at most " +
                                                    std::to_string(PRODUCT_NAME_MAX) + " fit the uninstall key path");
    if (broken & LIMIT_PRODUCT_TITLE_LENGTH)
        add(keys.setting(SETTING_PRODUCT_VERSION), "the product title (name, a space, version) is " +
                                                       std::to_string(titleLength) + " UTF-16 units long; at most " +
                                                       std::to_string(PRODUCT_TITLE_ROOM - 1) + " fit");
    // The main program is optional, so an empty setting is no fault and CheckRelativeFileName,
    // which refuses empty names, is not asked.
    if (!settings[SETTING_MAIN_EXE].empty())
        if (Problem p = CheckRelativeFileName(settings[SETTING_MAIN_EXE])) add(keys.setting(SETTING_MAIN_EXE), *p);
    if (Problem p = CheckConfigArgs(settings[SETTING_CONFIG_ARGS])) addLeft(keys.setting(SETTING_CONFIG_ARGS), *p);

    if (languages.empty()) add(keys.languages, "the package needs at least one language");
    if (languages.size() > LANGUAGE_MAX)
        add(keys.languages,
            std::to_string(languages.size()) + " languages; at most " + std::to_string(LANGUAGE_MAX) + " fit");
    for (size_t l = 0; l < languages.size(); ++l) {
        if (languages[l].name.find(u'\0') != std::u16string::npos) add(keys.language(l), "holds a NUL character");
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s) {
            UiSlot slot = UiSlot(s);
            const std::u16string& text = languages[l].strings[s];
            // The formatter stops at a NUL, so a length measured on such a text would cover only
            // its front part.
            if (text.find(u'\0') != std::u16string::npos) {
                add(keys.slot(l, slot), "holds a NUL character");
                continue;
            }
            if (!UI_SLOT_RULES[s].formatted) continue;
            // ShownLength sizes its buffer for one %s at most, so a text that fails here must not
            // reach it.
            if (Problem p = CheckSlotFormat(text)) {
                addLeft(keys.slot(l, slot), *p);
                continue;
            }
            size_t shown = ShownLength(text, ArgumentLength(slot, name.size(), titleLength));
            // The room includes the terminator: a room of 128 units would hold 127 shown ones.
            if (shown > UI_SLOT_RULES[s].room - 1u)
                addLeft(keys.slot(l, slot), "shows " + std::to_string(shown) + " UTF-16 units with " +
                                                ArgumentName(slot) + "; at most " +
                                                std::to_string(UI_SLOT_RULES[s].room - 1) + " fit");
        }
    }
}

// The langId and the remover's texts are not compared. If languages 0 and 2 hold the same name and
// strings, index 2 gives 0 and index 0 gives nullopt, as nothing comes before it. The index must
// lie within the list.
std::optional<size_t> CopiedLanguage(const std::vector<LanguageTexts>& languages, size_t index) {
    for (size_t i = 0; i < index; ++i)
        if (languages[i].name == languages[index].name && languages[i].strings == languages[index].strings) return i;
    return std::nullopt;
}

}  // namespace marrowby
