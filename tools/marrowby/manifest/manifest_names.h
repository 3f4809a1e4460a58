// The entries a manifest plans, and the rules their names obey together: two entries
// that one machine receives never land on one file, and a file never stands where
// another entry needs a folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "block/package.h"

namespace marrowby::manifest {

// One entry as the manifest describes it, before its name is put in the code page.
struct Planned {
    std::u16string name;
    std::string key;  // where the name comes from, for messages
    uint32_t flags = 0;
    uint64_t lastWriteTime = 0;
    bool timeFromFile = false;  // clamped to SOURCE_DATE_EPOCH; a written mtime is not
    Content content;
    bool fromTree = false, overridden = false;
};

// Whether an entry puts a file on some host (not a folder, not the shown-only license).
bool InstallsAFile(const Planned& entry);

// Whether Windows takes the two names for one file.
bool SameFileName(std::u16string_view a, std::u16string_view b);

// Whether some host receives both entries.
bool MasksOverlap(uint32_t a, uint32_t b);

// Refuses two entries that one machine receives under one name, and a file where
// another entry needs a folder; the message names both entries' keys.
void CheckCollisions(const std::vector<Planned>& entries);

// Refuses a license installed under the name of an entry some host also receives.
void CheckLicenseName(const Planned& license, const std::vector<Planned>& entries);

}  // namespace marrowby::manifest
