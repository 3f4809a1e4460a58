// The install run that IDOK sets off, and the launch at Finish.
#pragma once

#include <windows.h>

void RunInstall(HWND dialog);
void LaunchIfRequested(HWND dialog);
