/*
 * Gives the process-wide install record its storage, zero at start.
 */
#include "startup/state.h"

InstallState g_state;
