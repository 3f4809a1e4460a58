// What the install run may use of the window: the page switch, the log, prompts and
// the destination folder's normal form. These sit below the install run and never call
// up into the dialog procedure.
#pragma once

#include <windows.h>

#include "wizard/ids.h"

void SetPage(HWND hwnd, int page);
// Appends one formatted piece (cut to 255 units) at the end of the text view.
void AppendLog(const wchar_t* format, ...);
// A message box over owner, captioned with ProductName; the text is format with its
// arguments, cut to 511 units. Package texts go through FormatSlotText first and are
// passed here as "%s" arguments.
int ShowPrompt(HWND owner, UINT type, const wchar_t* format, ...);
// IDC_PATH in its normal form (blanks trimmed, one trailing backslash); returns its
// length, backslash included; 0 when empty or when the normal form does not fit.
UINT ReadInstallPath(HWND hwnd, wchar_t* buffer, UINT capacity);
