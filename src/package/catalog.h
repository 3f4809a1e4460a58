// Walking the decoded block: languages, settings, names, entry masks and the total.
#pragma once

#include "runtime/state.h"

enum CatalogResult {
    CATALOG_OK,
    CATALOG_DAMAGED,    // the block breaks a limit of the format
    CATALOG_NO_MEMORY,  // the language table or the default MainExe found no memory
};

// Parses the block into g_state (block, languages, settings, names base, registry
// view, default MainExe, normalised masks, total). The block is checked against every
// limit of the format while it is walked. Needs g_state.host.arch and osClass.
CatalogResult ParseCatalog(uint8_t* block, uint32_t size);

bool IsEntryApplicable(const FileEntry* entry);
