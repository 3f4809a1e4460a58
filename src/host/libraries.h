// The system's libraries: the DLL search locked to the system folder before anything
// else loads, and every library but kernel32 taken from there.
#pragma once

#include <windows.h>

// Locks the DLL search, loads the libraries of the one table and binds the functions
// the stub calls, kernel32's too; false when one of them is missing. It runs first:
// until it returns, nothing may be called but the kernel32 functions it uses itself
// (libraries_win.cpp names them).
bool BindSystemLibraries();
// A library from the system folder by its full path; name without ".dll", at most 14
// letters. Null when it is missing.
HMODULE LoadSystemLibrary(const char* name);
