// The services the install run uses from the window: page switch, log, prompts.
#pragma once

#include <windows.h>

#include "wizard/ids.h"

void SetPage(HWND hwnd, int page);
void SetHeaderTexts(HWND hwnd, UINT titleSlot, UINT subtitleSlot);
void ShowControl(HWND hwnd, int id, int showCommand);
// Appends one formatted piece (cut to 255 units) at the end of the text view.
void AppendLog(const wchar_t* format, ...);
// A message box over owner, captioned with ProductName; the text is format with its
// arguments, cut to 511 units. Package texts go through FormatSlotText first and are
// passed here as "%s" arguments.
int ShowPrompt(HWND owner, UINT type, const wchar_t* format, ...);
