// The remover's data file: its header's checks, shared by the remover, which refuses a
// file that fails them, and by the builder's verify.
#pragma once

#include <stdint.h>

#include "package/format.h"

// Whether size bytes hold a header and the block it announces, with the right sum and
// nothing behind it. The block starts at REMOVER_DATA_HEADER_SIZE.
bool AcceptRemoverData(const uint8_t* data, uint32_t size);
