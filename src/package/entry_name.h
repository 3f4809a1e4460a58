// Whether an entry's name, as the installer decodes it, is a plain relative path that
// stays inside the installation folder. The installer and the builder judge with the
// same rule.
#pragma once

#include <stdint.h>

enum NameFault {
    NAME_OK,
    NAME_EMPTY_COMPONENT,        // an empty name, a leading backslash (root, UNC, \\?\), "a\\b"
    NAME_DOT_COMPONENT,          // "." or ".."
    NAME_FORBIDDEN_CHARACTER,    // : / < > " | ? * or a control character (drives, streams)
    NAME_TRAILING_DOT_OR_SPACE,  // Windows strips them, so "a." would write "a"
    NAME_DEVICE,                 // CON, NUL, COM1... with or without an extension
};

// Judges the length units of name (no terminator needed). A directory entry may end
// with one backslash.
NameFault CheckEntryName(const char16_t* name, uint32_t length, bool directory);
