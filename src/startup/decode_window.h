// The decoding's progress window, shown when loading the package takes longer than
// half a second, and closed before anything else appears.
#pragma once

#include <stdint.h>

#include "package/format.h"

void StartDecodeClock();
// A DecodeProgress: opens the window once the load has taken long enough, then moves
// its bar and keeps it painted.
void ShowDecodeProgress(uint32_t decoded, uint32_t total);
void CloseDecodeWindow();
