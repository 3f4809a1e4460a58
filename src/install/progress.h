// The progress bar of the install run: 0 to 10000 in three phases. Extraction moves
// it to 5000 in proportion to the bytes written; the timer creeps on while the
// configuration command runs; the end of a successful run sets 10000.
#pragma once

#include <stdint.h>

enum : uint32_t {
    PROGRESS_RANGE = 10000,
    PROGRESS_EXTRACT_SHARE = 5000,
    PROGRESS_TIMER_STEP = 300,
    PROGRESS_TIMER_CEILING = 9000,  // a tick at or above it does nothing
    PROGRESS_TIMER_PERIOD_MS = 30,
    IDT_PROGRESS = 255,
};

// Position after bytesWritten of total bytes: floor(bytesWritten * 5000 / total).
uint32_t ExtractionPosition(uint64_t bytesWritten, uint64_t total);
// Position after one timer tick: 300 more while below the ceiling, else unchanged.
// From any start below 9000 the ticks stop at most 299 above the ceiling.
uint32_t NextTimerPosition(uint32_t position);
