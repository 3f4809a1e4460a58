// Until the install run lands: IDOK and Finish do nothing. Delete at merge.
#include "install/install.h"

void RunInstall(HWND) {}
void LaunchIfRequested(HWND) {}
