// Which bytes of the decoded block the extraction still reads. A file's contents are
// read once, when it is written, unless a later entry shares them; giving their pages
// back as the run goes on keeps the run's memory near the block's size while the log
// grows (under Wine, a rich edit holds about 250 bytes per character).
#pragma once

#include <stdint.h>

// Fills need[i], for i from 0 to fileCount, with the lowest dataOffset of the applicable,
// non-empty entries at index i and later (the block's size when there are none), and
// returns the end of the catalog: the byte behind the last name's terminator. Once the
// entries before i are written, nothing reads the bytes from there up to need[i].
uint32_t PlanBlockRelease(uint32_t* need);
