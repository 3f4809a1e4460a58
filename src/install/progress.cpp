#include "install/progress.h"

uint32_t ExtractionPosition(uint64_t bytesWritten, uint64_t total) {
    return static_cast<uint32_t>(bytesWritten * PROGRESS_EXTRACT_SHARE / total);
}

uint32_t NextTimerPosition(uint32_t position) {
    return position < PROGRESS_TIMER_CEILING ? position + PROGRESS_TIMER_STEP : position;
}
