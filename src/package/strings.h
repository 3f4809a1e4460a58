// Language choice and UI strings.
#pragma once

#include "runtime/state.h"

void SelectLanguage();                        // Win32: the user's default LANGID
void SelectLanguageFor(uint16_t userLangId);  // the rule itself
const char16_t* GetUiString(uint32_t slot);

// ProductName, one space, ProductVersion, cut to PRODUCT_TITLE_ROOM.
void FormatProductTitle(char16_t* buffer);
// S_WINDOW_TITLE with the product title, cut to WINDOW_TITLE_ROOM.
void FormatWindowTitle(char16_t* buffer);

// Formats a one-argument slot text: "%s" becomes arg, "%%" a percent sign, any other
// percent sign stays as it is. Cut to capacity - 1 units, always terminated; returns
// the length written. Package texts never reach a printf-style formatter, so a stray
// conversion in a damaged package cannot read arguments that are not there.
uint32_t FormatSlotText(char16_t* out, uint32_t capacity, const char16_t* format, const char16_t* arg);
