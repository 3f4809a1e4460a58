// The license page: its text and the accept box.
#pragma once

#include <windows.h>

// Shows the license entry's text in the text view; nothing when there is none.
void LoadLicenseText();
// The accept box changed: a fresh install moves between the license and destination
// pages, an update only enables or disables IDOK.
void OnAcceptToggled(HWND hwnd);
