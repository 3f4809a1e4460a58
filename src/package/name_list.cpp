/*
 * Flattens the catalog's names into one list and strikes out those another list also holds.
 * NextName steps through a list until the empty name that ends it. Listing and striking both rest
 * on SameEntryName, so case and a folder's backslash are treated alike.
 */
#include "package/name_list.h"

#include "package/package.h"
#include "runtime/memory.h"
#include "runtime/state.h"

// Decodes every name into out, one after another, or only counts their units (with
// their terminators) when out is null.
static uint32_t DecodeNames(char16_t* out, uint32_t room) {
    uint32_t units = 0;
    for (uint32_t i = 0; i < PackageHeader()->fileCount; ++i)
        units += out ? DecodeEntryName(PackageEntry(i), out + units, static_cast<int>(room - units))
                     : DecodeEntryName(PackageEntry(i), nullptr, 0);
    return units;
}

char16_t* ListEntryNames() {
    // Counted first: the block holds the contents too, and may be large.
    uint32_t units = DecodeNames(nullptr, 0);
    // The extra unit is the empty name that ends the list; without entries it is the whole list.
    auto* list = static_cast<char16_t*>(HeapAllocZero((units + 1) * sizeof(char16_t)));
    if (list) DecodeNames(list, units);
    return list;
}

const char16_t* NextName(const char16_t* name) {
    return name + TextLength(name) + 1;
}

static bool IsFolderEnd(const char16_t* p) {
    return !p[0] || (p[0] == u'\\' && !p[1]);
}

bool SameEntryName(const char16_t* a, const char16_t* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldNameUnit(*a) != FoldNameUnit(*b)) return false;
    // At least one name has ended here: "dir\" matches "dir", but "dir\a" does not.
    return IsFolderEnd(a) && IsFolderEnd(b);
}

bool ListsName(const char16_t* list, const char16_t* name) {
    for (; list && *list; list = NextName(list))
        if (SameEntryName(list, name)) return true;
    return false;
}

void KeepStaleNames(char16_t* installed, const char16_t* current) {
    char16_t* out = installed;
    for (const char16_t* name = installed; *name;) {
        // Taken before the copy, which may overwrite this name's terminator; out never gets ahead
        // of name.
        const char16_t* next = NextName(name);
        if (!ListsName(current, name)) out += CopyText(out, static_cast<uint32_t>(next - name), name) + 1;
        name = next;
    }
    *out = 0;
}

bool CutToParent(char16_t* rel) {
    char16_t* cut = FindLastChar(rel, u'\\');
    if (cut) *cut = 0;
    return cut;
}
