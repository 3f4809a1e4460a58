// The name tables of the manifest, the command line and inspect, English's built-in
// texts, and the LANGIDs Windows knows.
#include "base/names.h"

namespace marrowby {

// A setting's number is its index both here and in SETTING_NAMES, so the two must change together:
// index 2 is "main_exe" here and "MainExe" there. An entry too few would still compile and leave
// an empty name at the end.
const std::array<std::string_view, SETTING_COUNT> SETTING_KEYS = {
    "name",         "version",   "main_exe",    "launch_command", "mutex_name",     "window_class",
    "window_title", "publisher", "default_dir", "config_args",    "uninstall_args", "unsupported_os_target",
};

const std::array<std::string_view, SETTING_COUNT> SETTING_NAMES = {
    "ProductName", "ProductVersion", "MainExe",    "LaunchCommand", "MutexName",     "WindowClass",
    "WindowTitle", "Publisher",      "DefaultDir", "ConfigArgs",    "UninstallArgs", "UnsupportedOsTarget",
};

// The position is the slot number: SlotByKey casts the index it finds straight to UiSlot, and
// BuiltInEnglish lists its texts in the same order. Index 1 is "back" here and "< Back" there; a
// key moved in one list alone would pair keys with the wrong texts.
const std::array<std::string_view, UI_STRING_COUNT> SLOT_KEYS = {
    "window_title",
    "back",
    "next",
    "install",
    "cancel",
    "license_title",
    "license_subtitle",
    "accept",
    "dest_title",
    "dest_subtitle",
    "browse",
    "installing_title",
    "installing_subtitle",
    "done_title",
    "failed_title",
    "finish_subtitle",
    "finish",
    "launch",
    "browse_prompt",
    "desktop_shortcut",
    "folder_exists",
    "need_admin",
    "app_running",
};

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// %s placeholders are returned as they stand, not filled in.
const UiStrings& BuiltInEnglish() {
    static const UiStrings english = {
        u"%s Setup",
        u"< Back",
        u"Next >",
        u"Install",
        u"Cancel",
        u"License Agreement",
        u"Please read the license agreement of %s.",
        u"I accept the license agreement",
        u"Destination Folder",
        u"Choose the folder in which to install %s.",
        u"Browse...",
        u"Installing",
        u"Please wait while %s is being installed.",
        u"Installation Complete",
        u"Installation Failed",
        u"Setup of %s has finished.",
        u"Finish",
        u"Start %s now",
        u"Choose the destination folder:",
        u"Create a desktop shortcut",
        u"The folder %s already exists. Install into it anyway?",
        u"Administrator rights are needed to install this program.",
        u"%s is running. Close it and press OK to go on.",
    };
    return english;
}

// Shares its index with REMOVER_SLOTS and BuiltInRemoverEnglish, so a text added or moved here
// needs the same change in both.
const std::array<std::string_view, REMOVER_TEXT_COUNT> REMOVER_KEYS = {"confirm", "removed", "stayed",
                                                                       "failed",  "remove",  "stale"};
// Turns a text's index into its slot in the remover's data: "failed" is index 3 in REMOVER_KEYS,
// and entry 3 here is R_FAILED.
const std::array<RemoverSlot, REMOVER_TEXT_COUNT> REMOVER_SLOTS = {R_CONFIRM, R_REMOVED, R_STAYED,
                                                                   R_FAILED,  R_REMOVE,  R_STALE};

// The "failed" text is two adjacent literals that the compiler joins into one element; a comma
// between them would make seven texts for six places.
const RemoverStrings& BuiltInRemoverEnglish() {
    static const RemoverStrings english = {
        u"Remove %s from this computer?",
        u"%s has been removed.",
        u"Files that were not part of the installation stay in %s",
        u"Some files could not be removed, the first of them: %s\r\n\r\nClose the programs that use them and try "
        u"again.",
        u"Remove",
        u"Removed a file that is no longer part of this version: %s",
    };
    return english;
}

// Gives the index into the remover tables, not a RemoverSlot; REMOVER_SLOTS makes that step. The
// match is exact, case included, and an unknown key gives nullopt.
std::optional<size_t> RemoverTextByKey(std::string_view key) {
    for (size_t i = 0; i < REMOVER_TEXT_COUNT; ++i)
        if (REMOVER_KEYS[i] == key) return i;
    return std::nullopt;
}

// Unlike RemoverTextByKey, this returns the slot itself, which holds only while SLOT_KEYS stays in
// slot order.
std::optional<UiSlot> SlotByKey(std::string_view key) {
    for (uint32_t slot = 0; slot < UI_STRING_COUNT; ++slot)
        if (SLOT_KEYS[slot] == key) return static_cast<UiSlot>(slot);
    return std::nullopt;
}

namespace {

// One row for each primary language. Storing just the highest sublanguage means that all numbers
// from 0 up to it are accepted.
struct PrimaryLanguage {
    uint16_t primary;
    uint8_t maxSublanguage;
};
// Windows' primary language identifiers (LANG_*) and the highest SUBLANG_* of each.
constexpr PrimaryLanguage PRIMARY_LANGUAGES[] = {
    {0x01, 16}, {0x02, 1}, {0x03, 2}, {0x04, 5}, {0x05, 1}, {0x06, 1},  {0x07, 5}, {0x08, 1}, {0x09, 18}, {0x0A, 21},
    {0x0B, 1},  {0x0C, 6}, {0x0D, 1}, {0x0E, 1}, {0x0F, 1}, {0x10, 2},  {0x11, 1}, {0x12, 1}, {0x13, 2},  {0x14, 2},
    {0x15, 1},  {0x16, 2}, {0x17, 1}, {0x18, 1}, {0x19, 1}, {0x1A, 12}, {0x1B, 1}, {0x1C, 1}, {0x1D, 2},  {0x1E, 1},
    {0x1F, 1},  {0x20, 2}, {0x21, 1}, {0x22, 1}, {0x23, 1}, {0x24, 1},  {0x25, 1}, {0x26, 1}, {0x27, 1},  {0x28, 1},
    {0x29, 1},  {0x2A, 1}, {0x2B, 1}, {0x2C, 2}, {0x2D, 1}, {0x2E, 2},  {0x2F, 1}, {0x32, 2}, {0x34, 1},  {0x35, 1},
    {0x36, 1},  {0x37, 1}, {0x38, 1}, {0x39, 1}, {0x3A, 1}, {0x3B, 9},  {0x3C, 2}, {0x3E, 2}, {0x3F, 1},  {0x40, 1},
    {0x41, 1},  {0x42, 1}, {0x43, 2}, {0x44, 1}, {0x45, 2}, {0x46, 2},  {0x47, 1}, {0x48, 1}, {0x49, 2},  {0x4A, 1},
    {0x4B, 1},  {0x4C, 1}, {0x4D, 1}, {0x4E, 1}, {0x4F, 1}, {0x50, 2},  {0x51, 2}, {0x52, 1}, {0x53, 1},  {0x54, 1},
    {0x56, 1},  {0x57, 1}, {0x58, 1}, {0x59, 2}, {0x5A, 1}, {0x5B, 1},  {0x5C, 1}, {0x5D, 2}, {0x5E, 1},  {0x5F, 4},
    {0x60, 2},  {0x61, 2}, {0x62, 1}, {0x63, 1}, {0x64, 1}, {0x65, 1},  {0x67, 2}, {0x68, 1}, {0x6A, 1},  {0x6B, 3},
    {0x6C, 1},  {0x6D, 1}, {0x6E, 1}, {0x6F, 1}, {0x70, 1}, {0x73, 2},  {0x75, 1}, {0x78, 1}, {0x7A, 1},  {0x7C, 1},
    {0x7E, 1},  {0x80, 1}, {0x81, 1}, {0x82, 1}, {0x83, 1}, {0x84, 1},  {0x85, 1}, {0x86, 1}, {0x87, 1},  {0x88, 1},
    {0x8C, 1},  {0x91, 1}, {0x92, 1},
};

}  // namespace

// The low 10 bits are the primary language and the upper 6 the sublanguage. 0x0409 splits into
// 0x09 and 1, within that row's 18, so it is known; 0x1807 splits into 0x07 and 6, above that
// row's 5, so it is not. A primary language without a row, such as 0, is unknown whatever its
// sublanguage. Each primary has a single row, so the first match decides.
bool IsKnownLangId(uint16_t langId) {
    uint16_t primary = langId & 0x3FF, sublanguage = langId >> 10;
    for (const PrimaryLanguage& p : PRIMARY_LANGUAGES)
        if (p.primary == primary) return sublanguage <= p.maxSublanguage;
    return false;
}

// The names are copied into strings the map owns. They sort as text, not as numbers: the Windows
// versions come out as 10, 2000, 7, 8, later, vista, xp. Of two entries with one name, emplace
// would keep the first.
std::map<std::string, uint32_t> BitsByName(std::span<const NamedBit> bits) {
    std::map<std::string, uint32_t> byName;
    for (const NamedBit& b : bits) byName.emplace(b.name, b.bit);
    return byName;
}

// The map is built once, on first use, and the reference stays valid afterwards.
const std::map<std::string, uint32_t>& OsNames() {
    static const std::map<std::string, uint32_t> names = BitsByName(OS_BITS);
    return names;
}

// Built from the host architectures alone, so a lookup of "none" finds nothing and ARCH_NONE can't
// be chosen by name.
const std::map<std::string, uint32_t>& ArchNames() {
    static const std::map<std::string, uint32_t> names = BitsByName(HOST_ARCH_BITS);
    return names;
}

}  // namespace marrowby
