// The install run that IDOK sets off, and the launch at Finish.
#pragma once

#include <windows.h>

void RunInstall(HWND dialog);
void LaunchIfRequested(HWND dialog);
// Opens file (a program, document or web address) through the desktop shell, so that
// it runs as the signed-in user and not with the installer's elevation. Nothing is
// opened when no desktop shell can be reached.
HRESULT LaunchAsDesktopUser(const wchar_t* file, const wchar_t* directory);
