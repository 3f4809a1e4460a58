// The destination folder: earlier installation, proposal, path normal form and rules.
#pragma once

#include <windows.h>

#include "wizard/path_rules.h"

void InitDestination(HWND hwnd);
int FindPreviousInstall(wchar_t* buffer, UINT capacity);  // 0 = found (update), 1 = fresh
int GetDefaultInstallDir(wchar_t* buffer, BOOL useSetting);
void SetInstallPath(wchar_t* buffer, HWND hwnd, BOOL appendName);
// IDC_PATH in its normal form (blanks trimmed, one trailing backslash); returns its
// length, backslash included; 0 when empty or when the normal form does not fit.
UINT ReadInstallPath(HWND hwnd, wchar_t* buffer, UINT capacity);
void ValidateInstallPath(HWND hwnd);
void OnAcceptToggled(HWND hwnd);
void BrowseForFolder(HWND hwnd);
