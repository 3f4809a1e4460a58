// The remover's rules, apart from the system calls: its switches, the gate before it
// removes anything, and which shortcut it may delete.
#pragma once

#include <stdint.h>

enum RemoverMode {
    REMOVER_INTERACTIVE,  // no switch: the confirmation, the progress, the done message
    REMOVER_SILENT,       // /S: no window, nothing asked
    REMOVER_BAD_SWITCH,   // anything else on the command line
    REMOVER_FINISH,       // /finish:P:F:D, alone: the copy that removes the remover's own file and folder
    REMOVER_STALE,        // /stale, alone: an update's run, which removes what the installed version
                          // listed and the new data does not (the installer starts it)
};

// The copy's handles, inherited from the remover that started it: that process, its
// program's file and its folder, in that order.
enum : uint32_t { FINISH_HANDLES = 3 };

// The command line as the system gives it, the program's own name first (quoted or
// not). Switches are case-insensitive: "/S" and "/s". For REMOVER_FINISH, handles
// receives the FINISH_HANDLES values.
RemoverMode ParseRemoverSwitches(const char16_t* commandLine, uintptr_t* handles);

// The copy's command line: program quoted, then /finish: and the handles' values in
// decimal, separated by colons; false when it does not fit capacity.
bool FormatFinishCommand(char16_t* out, uint32_t capacity, const char16_t* program, const uintptr_t* handles);

// The code the remover ends with before it removes anything, or 0 to go on: an unknown
// switch first, then damaged or mismatched data, then the missing administrator rights.
uint32_t RemoverGate(RemoverMode mode, bool dataAccepted, bool admin);

// Whether path names a shortcut of the product: its last component is productName and
// ".lnk", as the installer names the two it makes. The paths come from the uninstall
// key; the remover deletes nothing else outside the installation folder.
bool IsProductShortcut(const char16_t* path, const char16_t* productName);

// Whether two final paths name the same folder: equal but for the case of A to Z and
// one trailing backslash.
bool SameFolder(const char16_t* a, const char16_t* b);

// count in decimal digits into out, which holds at least 11 units; returns the digits.
uint32_t FormatCount(char16_t* out, uint32_t count);
