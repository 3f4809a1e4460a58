// The install run that IDOK sets off, and the launch at Finish.
#pragma once

#include <windows.h>

void RunInstall(HWND dialog);
void LaunchIfRequested(HWND dialog);
// Opens file (a program, document or web address) through the desktop shell, so that
// it runs as the signed-in user and not with the installer's elevation. Nothing is
// opened when no desktop shell can be reached. Before Vista, whose desktop shell cannot
// be asked so, the installer runs as the signed-in user itself and opens file with
// ShellExecuteW and verb (null: the default one).
HRESULT LaunchAsDesktopUser(const wchar_t* file, const wchar_t* directory, const wchar_t* verb);
