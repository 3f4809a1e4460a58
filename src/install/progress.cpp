// The progress bar's arithmetic, without Win32: the extraction's share by bytes written
// and the timer's creep towards the ceiling.
#include "install/progress.h"

// Shift-and-subtract division: on the 32-bit stub it replaces the C runtime helper
// for 64-bit division, which is several times its size. The dividend shifts out at the
// top while the quotient's bits shift in at the bottom. One division per piece written
// costs nothing measurable.
static uint64_t Divide(uint64_t dividend, uint64_t divisor) {
    uint64_t remainder = 0;
    for (int step = 0; step < 64; ++step) {
        bool carry = remainder >> 63;  // the shifted remainder no longer fits 64 bits
        remainder = remainder << 1 | dividend >> 63;
        dividend <<= 1;
        if (carry || remainder >= divisor) {
            remainder -= divisor;
            dividend |= 1;
        }
    }
    return dividend;
}

uint32_t ExtractionPosition(uint64_t bytesWritten, uint64_t total) {
    return static_cast<uint32_t>(Divide(bytesWritten * PROGRESS_EXTRACT_SHARE, total));
}

uint32_t NextTimerPosition(uint32_t position) {
    return position < PROGRESS_TIMER_CEILING ? position + PROGRESS_TIMER_STEP : position;
}
