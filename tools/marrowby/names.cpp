/*
 * Ties the numbers of settings and UI string slots to text: two tables name each setting, a third
 * names each slot, and SlotByKey searches that third one to get from a key back to its slot.
 * BuiltInEnglish holds its texts in the same slot order. No entry carries its index, so position
 * alone links it to its setting or slot, and an entry added or moved in one table must be matched
 * in its sibling and in the numbering both follow.
 */
#include "names.h"

namespace marrowby {

const std::array<std::string_view, SETTING_COUNT> SETTING_KEYS = {
    "name",         "version",   "main_exe",    "launch_command", "mutex_name",     "window_class",
    "window_title", "publisher", "default_dir", "config_args",    "uninstall_args", "unsupported_os_target",
};

const std::array<std::string_view, SETTING_COUNT> SETTING_NAMES = {
    "ProductName", "ProductVersion", "MainExe",    "LaunchCommand", "MutexName",     "WindowClass",
    "WindowTitle", "Publisher",      "DefaultDir", "ConfigArgs",    "UninstallArgs", "UnsupportedOsTarget",
};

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

const UiStrings& BuiltInEnglish() {
    // Built at the first call and shared by later ones. One text too few would still compile:
    // those after the gap would move up a slot and the last would be empty.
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

std::optional<UiSlot> SlotByKey(std::string_view key) {
    // The match is exact, case included: "browse" is found at index 10 and gives slot 10, "Browse"
    // gives nullopt.
    for (uint32_t slot = 0; slot < UI_STRING_COUNT; ++slot)
        if (SLOT_KEYS[slot] == key) return static_cast<UiSlot>(slot);
    return std::nullopt;
}

std::map<std::string, uint32_t> BitsByName(std::span<const NamedBit> bits) {
    std::map<std::string, uint32_t> byName;
    // emplace keeps the first bit when a name occurs twice.
    for (const NamedBit& b : bits) byName.emplace(b.name, b.bit);
    return byName;
}

}  // namespace marrowby
