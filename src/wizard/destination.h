// The destination folder: earlier installation, proposal, path field and browser.
#pragma once

#include <windows.h>

// Looks for an earlier installation and sets the fresh-install flag, the proposed
// folder and the IDOK caption.
void InitDestination(HWND hwnd);
// Enables IDOK when the license is accepted and the path field holds a plausible folder.
void ValidateInstallPath(HWND hwnd);
void BrowseForFolder(HWND hwnd);
