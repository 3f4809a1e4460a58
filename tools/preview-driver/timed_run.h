// The install benchmark's timed runs (timed_run.cpp); each returns the driver's exit code.
#pragma once

#include <windows.h>

// Start to wizard, through the destination page and Install, to Finish, with the time of
// each step. dest "-": an update, installed from the license page into the earlier
// installation's folder.
int TimedInstall(const wchar_t* setup, const wchar_t* dest, const wchar_t* doneTitle, const wchar_t* failedTitle);
// Start to exit of an unattended install into dest (/S /D=).
int TimedSilentInstall(const wchar_t* setup, const wchar_t* dest);
// Start to the first visible window of a program, which is then closed.
int TimeFirstWindow(const wchar_t* exe);
