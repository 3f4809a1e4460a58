// Running copies of the product, found by window class and title, then by mutex, and
// asked to close: the install run and the remover ask them the same way.
#pragma once

#include <windows.h>

// Asks until none is left. When they do not close, the user is asked over owner whether
// to go on (S_APP_RUNNING); false when the user gives up, or at once where mayAsk is
// false (a silent run, which shows no window).
bool CloseRunningCopies(HWND owner, bool mayAsk);
