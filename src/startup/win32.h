// Included first in every stub source (see the target build). The Windows headers
// declare a system function named CopyContext, which would hide our struct of that
// name; it is renamed while they are read.
#pragma once

#define CopyContext Win32CopyContext
#include <windows.h>
#undef CopyContext
