// Which bytes of the decoded block each entry still needs, so that the extraction can
// give back the pages behind the last reader (the plan; extract_win.cpp releases).
#include "install/block_release.h"

#include "package/catalog.h"
#include "runtime/state.h"

uint32_t PlanBlockRelease(uint32_t* need) {
    uint32_t count = PackageHeader()->fileCount;
    auto namesStart = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(g_state.namesBase) - g_state.block);
    uint32_t catalogEnd = namesStart;
    need[count] = g_state.blockSize;
    for (uint32_t i = count; i-- > 0;) {
        const FileEntry* entry = PackageEntry(i);
        // The catalog checked that every name ends inside the block.
        uint32_t end = namesStart + entry->nameOffset;
        while (g_state.block[end++]) {
        }
        if (end > catalogEnd) catalogEnd = end;
        need[i] = need[i + 1];
        if (entry->size && IsEntryApplicable(entry) && entry->dataOffset < need[i]) need[i] = entry->dataOffset;
    }
    return catalogEnd;
}
