// Walking the decoded block. A matching byte sum proves nothing about the layout, so
// every count, offset and string end is checked against the block's size during the
// walk, and nothing outside the block is ever read.
#include "package/catalog.h"

#include "host/host.h"
#include "package/entry_name.h"
#include "package/package.h"
#include "runtime/memory.h"

// Every wide string then starts at an even offset of the (aligned) block.
static_assert(BLOCK_HEADER_SIZE % 2 == 0 && FILE_ENTRY_SIZE % 2 == 0, "language sections must start even");

static uint32_t ReadU16(uint32_t pos) {
    return g_state.block[pos] | g_state.block[pos + 1] << 8;
}

// Points *text at the wide string at pos. Returns the offset just past its
// terminator, or 0 when the terminator is not inside the block.
static uint32_t ReadWide(uint32_t pos, const char16_t** text) {
    *text = reinterpret_cast<const char16_t*>(g_state.block + pos);
    while (g_state.blockSize - pos >= 2) {
        pos += 2;
        if (!ReadU16(pos - 2)) return pos;
    }
    return 0;
}

// Fills the language table (allocated by the caller); returns the offset behind the
// last section, or 0.
static uint32_t ReadLanguages(uint32_t pos) {
    LanguageRecord* records = g_state.languages;
    uint32_t count = g_state.languageCount;
    for (uint32_t i = 0; i < count; ++i) {
        if (g_state.blockSize - pos < 2) return 0;
        records[i].langId = static_cast<uint16_t>(ReadU16(pos));
        pos = ReadWide(pos + 2, &records[i].name);
        for (uint32_t slot = 0; pos && slot < UI_STRING_COUNT; ++slot) pos = ReadWide(pos, &records[i].strings[slot]);
        if (!pos) return 0;
    }
    return pos;
}

// Fills the settings; returns the offset behind setting 11 (the names area), or 0.
static uint32_t ReadSettings(uint32_t pos) {
    for (uint32_t i = 0; i < SETTING_COUNT; ++i) {
        const char16_t* text;
        pos = ReadWide(pos, &text);
        if (!pos) return 0;
        g_state.settings[i] = *text ? text : nullptr;
    }
    return pos;
}

static uint32_t SettingLength(Setting setting) {
    const char16_t* text = GetSetting(setting);
    return text ? TextLength(text) : 0;
}

static bool SetDefaultMainExe() {
    static const char16_t EXE_SUFFIX[] = u".exe";
    if (GetSetting(SETTING_MAIN_EXE)) return true;
    const char16_t* name = GetSetting(SETTING_PRODUCT_NAME);
    uint32_t length = TextLength(name);
    auto* text = static_cast<char16_t*>(HeapAllocZero((length + sizeof(EXE_SUFFIX) / 2) * sizeof(char16_t)));
    if (!text) return false;
    CopyText(text, length + 1, name);
    CopyText(text + length, sizeof(EXE_SUFFIX) / 2, EXE_SUFFIX);
    g_state.settings[SETTING_MAIN_EXE] = text;
    return true;
}

// Checks each entry's name and contents and sums the sizes of the applicable ones. The
// names must end within the bytes walked; the contents within the whole block (size).
static bool ReadEntries(uint32_t namesStart, uint32_t size) {
    // A name that starts at or before the last zero byte has its terminator inside
    // the block; valid offsets are below nameLimit.
    uint32_t nameLimit = g_state.blockSize - namesStart;
    while (nameLimit && g_state.block[namesStart + nameLimit - 1]) --nameLimit;

    uint64_t total = 0;
    for (uint32_t i = 0; i < PackageHeader()->fileCount; ++i) {
        FileEntry* entry = PackageEntry(i);
        if (entry->nameOffset >= nameLimit) return false;
        if (static_cast<uint64_t>(entry->dataOffset) + entry->size > size) return false;
        if (IsEntryApplicable(entry)) total += entry->size;
    }
    g_state.totalSize = total ? total : 1;  // a divisor of the progress computation
    return true;
}

int DecodeEntryName(const FileEntry* entry, char16_t* out, int room) {
    int n = DecodePackageText(g_state.namesBase + entry->nameOffset, -1, out, room);
    return n > 0 ? n : 0;
}

// Every entry's name, applicable or not, and MainExe must name a file inside the
// installation folder: a hand-made or damaged package could otherwise write over any
// file of the system, elevated. A name too long to decode here can never be written.
// In a code page of its own, the package's names and license text must decode.
static bool CheckTexts() {
    const BlockHeader* header = PackageHeader();
    if (!IsKnownCodePage(header->codePage)) return false;
    enum : int { NAME_ROOM = 2 * PATH_ROOM };
    char16_t name[NAME_ROOM];
    for (uint32_t i = 0; i < header->fileCount; ++i) {
        const FileEntry* entry = PackageEntry(i);
        int n = DecodePackageText(g_state.namesBase + entry->nameOffset, -1, name, NAME_ROOM);
        if (n == TEXT_INVALID) return false;
        if (n > 0 && CheckEntryName(name, n - 1, entry->flags & FE_DIRECTORY_ONLY) != NAME_OK) return false;
    }
    if (header->codePage && header->licenseIndex != LICENSE_NONE) {
        const FileEntry* license = PackageEntry(header->licenseIndex);
        // Its contents must lie within the bytes walked, too.
        if (license->dataOffset + license->size > g_state.blockSize) return false;
        auto* text = reinterpret_cast<const char*>(g_state.block + license->dataOffset);
        if (license->size && DecodePackageText(text, static_cast<int>(license->size), nullptr, 0) <= 0) return false;
    }
    const char16_t* mainExe = GetSetting(SETTING_MAIN_EXE);
    return CheckEntryName(mainExe, TextLength(mainExe), false) == NAME_OK;
}

CatalogResult ParseCatalog(uint8_t* block, uint32_t size, uint32_t walked) {
    g_state.block = block;
    g_state.blockSize = walked;
    if (walked < BLOCK_HEADER_SIZE) return CATALOG_DAMAGED;
    const BlockHeader* header = PackageHeader();
    uint32_t fileCount = header->fileCount;
    if (fileCount > (walked - BLOCK_HEADER_SIZE) / FILE_ENTRY_SIZE) return CATALOG_DAMAGED;
    if (header->licenseIndex != LICENSE_NONE && header->licenseIndex >= fileCount) return CATALOG_DAMAGED;
    g_state.languageCount = header->languageCount;
    if (!g_state.languageCount) return CATALOG_DAMAGED;

    g_state.languages = static_cast<LanguageRecord*>(HeapAllocZero(g_state.languageCount * sizeof(LanguageRecord)));
    if (!g_state.languages) return CATALOG_NO_MEMORY;
    uint32_t pos = ReadLanguages(BLOCK_HEADER_SIZE + FILE_ENTRY_SIZE * fileCount);
    if (!pos) return CATALOG_DAMAGED;
    SelectRegistryView(header->flags & BH_64BIT_REGISTRY);
    pos = ReadSettings(pos);
    if (!pos || BrokenSettingLimits(SettingLength(SETTING_PRODUCT_NAME), SettingLength(SETTING_PRODUCT_VERSION),
                                    GetSetting(SETTING_PUBLISHER)))
        return CATALOG_DAMAGED;
    g_state.namesBase = reinterpret_cast<const char*>(block + pos);
    if (!SetDefaultMainExe()) return CATALOG_NO_MEMORY;
    return ReadEntries(pos, size) && CheckTexts() ? CATALOG_OK : CATALOG_DAMAGED;
}

bool IsEntryApplicable(const FileEntry* entry) {
    // Normalised here, not in the block: the decoder may still copy those bytes.
    return EntryAppliesTo(NormalisedEntryFlags(entry->flags), g_state.host.arch, g_state.host.osClass);
}
