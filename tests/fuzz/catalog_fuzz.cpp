// Feeds arbitrary bytes to the catalog walk as a decoded block. Whatever it accepts,
// everything the installer later reads through the catalog (strings, names, file
// contents, formatted titles) must lie inside the block; the sanitizer watches.
#include <stdlib.h>
#include <string.h>

#include "package/catalog.h"
#include "package/strings.h"
#include "runtime/memory.h"

volatile uint32_t g_sink;  // keeps the reads

static void ReadEverything(const uint8_t* block, uint32_t size) {
    if (g_state.totalSize == 0 || !GetSetting(SETTING_MAIN_EXE)) abort();
    uint32_t sink = 0;
    for (uint32_t i = 0; i < g_state.languageCount; ++i) {
        sink += TextLength(g_state.languages[i].name);
        for (uint32_t slot = 0; slot < UI_STRING_COUNT; ++slot) sink += TextLength(g_state.languages[i].strings[slot]);
    }
    for (uint32_t i = 0; i < SETTING_COUNT; ++i) {
        if (g_state.settings[i]) sink += TextLength(g_state.settings[i]);
    }
    for (uint32_t i = 0; i < PackageHeader()->fileCount; ++i) {
        const FileEntry* entry = PackageEntry(i);
        sink += static_cast<uint32_t>(strlen(g_state.namesBase + entry->nameOffset));
        if (entry->size) sink += block[entry->dataOffset] + block[entry->dataOffset + entry->size - 1];
        sink += IsEntryApplicable(entry);
    }
    if (PackageHeader()->licenseIndex != LICENSE_NONE && PackageHeader()->licenseIndex >= PackageHeader()->fileCount) {
        abort();
    }
    SelectLanguageFor(static_cast<uint16_t>(size));
    char16_t text[PROMPT_ROOM];
    FormatWindowTitle(text);
    for (uint32_t slot = 0; slot < UI_STRING_COUNT; ++slot) {
        if (UI_SLOT_RULES[slot].formatted) {
            FormatSlotText(text, UI_SLOT_RULES[slot].room, GetUiString(slot), GetSetting(SETTING_PRODUCT_NAME));
        }
    }
    FormatProductTitle(text);
    g_sink = sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    g_state = InstallState{};
    // A leading byte picks the host, so that every mask and view path is reached; the
    // rest is the block.
    if (!size) return 0;
    static const uint32_t ARCHES[4] = {0, ARCH_X86, ARCH_X64, ARCH_ARM64};
    g_state.host.arch = ARCHES[data[0] & 3];
    g_state.host.osClass = (1u << ((data[0] >> 2) & 7)) & 0x7F;
    ++data, --size;

    // Exactly size bytes, so that one byte past the block is a sanitizer report.
    auto* block = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size) memcpy(block, data, size);
    if (ParseCatalog(block, static_cast<uint32_t>(size), static_cast<uint32_t>(size)) == CATALOG_OK)
        ReadEverything(block, static_cast<uint32_t>(size));

    HeapFreeBlock(g_state.languages);
    const char16_t* mainExe = g_state.settings[SETTING_MAIN_EXE];
    auto* mainExeByte = reinterpret_cast<const uint8_t*>(mainExe);
    if (mainExe && !(mainExeByte >= block && mainExeByte < block + size)) HeapFreeBlock(const_cast<char16_t*>(mainExe));
    free(block);
    g_state = InstallState{};
    return 0;
}
