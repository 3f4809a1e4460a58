// Walking the decoded block: languages, settings, names, entry masks and the total.
#pragma once

#include "startup/state.h"

// Parses the block into g_state (block, languages, settings, names base, registry
// view, default MainExe, normalised masks, total). The block is checked against every
// limit of the format while it is walked; false means it breaks one (or memory ran
// out), and the package counts as damaged. Needs g_state.host.arch and osClass.
bool ParseCatalog(uint8_t* block, uint32_t size);

bool IsEntryApplicable(const FileEntry* entry);
