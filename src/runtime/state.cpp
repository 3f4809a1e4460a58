#include "runtime/state.h"

InstallState g_state;
