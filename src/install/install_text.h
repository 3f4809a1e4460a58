// Texts the install run builds: shortcut names and targets, the uninstall and
// configuration commands, the estimated size. Every builder is bounded by its
// buffer and says when a text did not fit, so that the caller can skip or fail the
// step instead of writing past the end.
#pragma once

#include <stdint.h>

#include "runtime/memory.h"

// Splits an explicit LaunchCommand in place for a shortcut: the text is cut at its
// last space, and what follows is returned as the arguments (null when there is no
// space). The split is textual, so a program path with spaces is cut too.
const char16_t* SplitLaunchCommand(char16_t* command);

// Appends a backslash when folderPath does not end with one, then ProductName and
// ".lnk". False when the result does not fit capacity units.
bool AppendShortcutName(char16_t* folderPath, uint32_t capacity);

// ConfigArgs is handed to the system formatter with two arguments, the dialog handle
// (an integer) and the previous version (a wide string). The format is accepted only
// when its conversions could not read anything else: none, one integer conversion, or
// one integer conversion followed by one wide-string conversion. "%%" is a percent
// sign; the flags "-", "#", "0" (in that order), a width, a precision and "l" are
// allowed; anything else after a percent sign refuses the format.
bool IsConfigFormatSafe(const char16_t* format);

// The uninstall entry's size in KiB: the low 32 bits of total >> 10.
uint32_t EstimatedSizeFrom(uint64_t total);
