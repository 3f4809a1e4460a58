// The installer's command-line switches, for a package that asks for them.
#pragma once

#include "runtime/exit_codes.h"
#include "runtime/state.h"

// Reads the switches after the program's name in line (the whole command line, changed
// in place: values are cut out of it) into out, which starts zero. Case aside, with "/"
// or "-": S, P or PASSIVE, NODESKTOP, D=PATH and LOG=FILE. A value is quoted, or runs
// to the end of the line for D= (which must then come last) and to the next space for
// LOG=. False for anything unknown, a value missing or not closed, S with P, or a
// destination the destination page would not accept; what was read stays in out, so
// that a refusal still reaches the log that was asked for.
bool ParseSwitches(char16_t* line, Switches* out);

// The exit code of a refusal for cause: the cause's own in an unattended run, the
// clicked run's EXIT_REFUSED otherwise.
inline uint32_t RefusalExitCode(uint32_t switches, uint32_t cause) {
    return switches & SWITCH_UNATTENDED ? cause : uint32_t{EXIT_REFUSED};
}
