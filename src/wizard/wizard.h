// The wizard dialog.
#pragma once

#include <windows.h>

INT_PTR CALLBACK WizardDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
