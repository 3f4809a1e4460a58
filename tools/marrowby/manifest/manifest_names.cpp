// The planned entries' names in the package's code page, and the collisions one host
// would see.
#include "manifest/manifest_names.h"

#include <algorithm>
#include <map>

#include "base/error.h"
#include "base/names.h"
#include "os/text.h"

namespace marrowby::manifest {
namespace {

// A name as Windows looks it up: case folded, each component without its trailing dots
// and spaces, and without a directory entry's final backslash.
std::u16string LookupName(std::u16string_view name) {
    std::u16string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = std::min(name.find(u'\\', start), name.size());
        std::u16string_view part = name.substr(start, end - start);
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
        if (!part.empty()) out += (out.empty() ? u"" : u"\\") + std::u16string(part);
        start = end + 1;
    }
    return FoldedFileName(out);
}

}  // namespace

bool InstallsAFile(const Planned& entry) {
    return !(entry.flags & FE_DIRECTORY_ONLY) && (entry.flags & FE_ARCH_MASK) != ARCH_NONE;
}

bool SameFileName(std::u16string_view a, std::u16string_view b) {
    return FoldedFileName(a) == FoldedFileName(b);
}

bool MasksOverlap(uint32_t a, uint32_t b) {
    uint32_t both = NormalisedEntryFlags(a) & NormalisedEntryFlags(b);
    return (both & FE_ARCH_MASK) && (both & FE_OS_MASK);
}

// One name per architecture (or Windows version) is what the format allows.
void CheckCollisions(const std::vector<Planned>& entries) {
    std::map<std::u16string, std::vector<size_t>> byName;
    std::vector<std::u16string> names;
    for (size_t i = 0; i < entries.size(); ++i) {
        names.push_back(LookupName(entries[i].name));
        byName[names.back()].push_back(i);
    }
    auto refuse = [&](size_t later, size_t earlier, const std::string& how) {
        throw KeyError(entries[later].key, "\"" + Utf16ToUtf8(entries[later].name) + "\" " + how + " \"" +
                                               Utf16ToUtf8(entries[earlier].name) + "\" of " + entries[earlier].key +
                                               " on Windows, for the same architecture and Windows version; give "
                                               "them different names or masks that do not overlap");
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const Planned& e = entries[i];
        if ((e.flags & FE_ARCH_MASK) == ARCH_NONE) continue;  // shown only, never installed
        bool directory = e.flags & FE_DIRECTORY_ONLY;
        for (size_t k : byName[names[i]]) {
            if (k >= i || (entries[k].flags & FE_ARCH_MASK) == ARCH_NONE) continue;
            bool otherDirectory = entries[k].flags & FE_DIRECTORY_ONLY;
            if (directory && otherDirectory) continue;  // the same folder, made twice
            if (MasksOverlap(e.flags, entries[k].flags)) refuse(i, k, "is the same name as");
        }
        // Every folder above the entry must not be a file of another entry.
        for (size_t cut = names[i].find(u'\\'); cut != std::u16string::npos; cut = names[i].find(u'\\', cut + 1)) {
            auto folder = byName.find(names[i].substr(0, cut));
            if (folder == byName.end()) continue;
            for (size_t k : folder->second)
                if (!(entries[k].flags & FE_DIRECTORY_ONLY) && (entries[k].flags & FE_ARCH_MASK) != ARCH_NONE &&
                    MasksOverlap(e.flags, entries[k].flags))
                    refuse(i, k, "needs a folder where Windows would find the file");
        }
    }
}

void CheckLicenseName(const Planned& license, const std::vector<Planned>& entries) {
    if (license.flags == ARCH_NONE) return;
    for (const Planned& other : entries)
        if (SameFileName(other.name, license.name) && MasksOverlap(other.flags, license.flags))
            throw KeyError(license.key, "\"" + Utf16ToUtf8(license.name) + "\" is also packaged by " + other.key +
                                            "; name one of them differently");
}

}  // namespace marrowby::manifest
