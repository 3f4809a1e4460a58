// The one InstallState, zero at start.
#include "runtime/state.h"

InstallState g_state;
