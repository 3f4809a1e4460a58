// Until the wizard lands: a dialog that Cancel ends.
#include "wizard/wizard.h"

INT_PTR CALLBACK WizardDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(hwnd, 0);
    return message == WM_COMMAND;
}
