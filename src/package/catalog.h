// Walking the decoded block: languages, settings, names, entry masks and the total.
#pragma once

#include "runtime/state.h"

enum CatalogResult {
    CATALOG_OK,
    CATALOG_DAMAGED,    // the block breaks a limit of the format
    CATALOG_NO_MEMORY,  // the language table or the default MainExe found no memory
};

// Parses the block of size bytes into g_state (block, languages, settings, names base,
// registry view, default MainExe, total). The block is checked against every limit of
// the format while it is walked. Only its first walked bytes (at most size; blockSize
// is set to walked) are read: a block still being decoded passes once its catalog is
// out, and then a walk of the whole block passes too. Needs g_state.host.arch and osClass.
CatalogResult ParseCatalog(uint8_t* block, uint32_t size, uint32_t walked);

bool IsEntryApplicable(const FileEntry* entry);

// The limits on the settings that the installer's buffers set, one bit each: the
// installer refuses a package that breaks any, and the builder names each by its key.
enum : uint32_t {
    LIMIT_NO_PRODUCT_NAME = 1,  // ProductName, ProductVersion and Publisher are required
    LIMIT_NO_PRODUCT_VERSION = 2,
    LIMIT_NO_PUBLISHER = 4,
    LIMIT_PRODUCT_NAME_LENGTH = 8,    // more than PRODUCT_NAME_MAX units: the uninstall key path
    LIMIT_PRODUCT_TITLE_LENGTH = 16,  // name, a space and version beyond PRODUCT_TITLE_ROOM - 1 units
};
// The limits that settings of these lengths (in UTF-16 units) break, and whether a
// Publisher is set (it has no length limit); 0 when none.
inline uint32_t BrokenSettingLimits(uint32_t nameLength, uint32_t versionLength, bool hasPublisher) {
    uint32_t broken = 0;
    if (!nameLength) broken |= LIMIT_NO_PRODUCT_NAME;
    if (!versionLength) broken |= LIMIT_NO_PRODUCT_VERSION;
    if (!hasPublisher) broken |= LIMIT_NO_PUBLISHER;
    if (nameLength > PRODUCT_NAME_MAX) broken |= LIMIT_PRODUCT_NAME_LENGTH;
    if (nameLength + 1 + versionLength > PRODUCT_TITLE_ROOM - 1) broken |= LIMIT_PRODUCT_TITLE_LENGTH;
    return broken;
}
