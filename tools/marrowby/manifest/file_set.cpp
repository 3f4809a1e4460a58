// The glob patterns of [files] include and exclude, matched against the tree's paths.
#include "manifest/file_set.h"

#include <algorithm>

#include "base/error.h"
#include "os/file_io.h"
#include "os/platform.h"

namespace marrowby {
namespace {

// Bytes of the UTF-8 sequence that starts with lead; 1 for a stray byte.
size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Matches one [...] set at the start of pattern against c. Returns the pattern's length
// used, 0 when the set is not closed (the "[" is then an ordinary character).
size_t MatchSet(std::string_view pattern, unsigned char c, bool* matched) {
    size_t i = 1;
    bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool found = false;
    for (size_t first = i; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
        unsigned char low = pattern[i], high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 2;
        }
        if (c >= low && c <= high) found = true;
    }
    if (i >= pattern.size()) return 0;
    *matched = found != negated;
    return i + 1;
}

}  // namespace

std::string UnpackableKind(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_type own = fs::symlink_status(path, ec).type();
    if (ec || own == fs::file_type::not_found) return "gone";
    if (own != fs::file_type::symlink) return FileTypeName(own);
    std::string target = Utf8(fs::read_symlink(path, ec));
    fs::file_type pointed = fs::status(path, ec).type();
    if (!ec && pointed != fs::file_type::not_found)
        return std::string("a symbolic link to ") + FileTypeName(pointed) + " (" + target + ")";
    if (ec == std::errc::too_many_symbolic_link_levels) return "a symbolic link in a loop (to " + target + ")";
    return "a symbolic link to nothing (to " + target + ")";
}

bool GlobMatch(std::string_view p, std::string_view s) {
    while (!p.empty()) {
        if (p.starts_with("**") && (p.size() == 2 || p[2] == '/')) {
            if (p.size() == 2) return true;
            std::string_view rest = p.substr(3);
            for (size_t at = 0;;) {  // none, one, or more leading folders
                if (GlobMatch(rest, s.substr(at))) return true;
                size_t slash = s.find('/', at);
                if (slash == s.npos) return false;
                at = slash + 1;
            }
        }
        if (p[0] == '*') {
            std::string_view rest = p.substr(1);
            for (size_t at = 0;; ++at) {
                if (GlobMatch(rest, s.substr(at))) return true;
                if (at == s.size() || s[at] == '/') return false;
            }
        }
        if (s.empty()) return false;
        if (p[0] == '?') {
            if (s[0] == '/') return false;
            s.remove_prefix(std::min(SequenceLength(s[0]), s.size()));
            p.remove_prefix(1);
            continue;
        }
        if (p[0] == '[' && s[0] != '/') {
            bool matched = false;
            if (size_t used = MatchSet(p, s[0], &matched)) {
                if (!matched) return false;
                p.remove_prefix(used);
                s.remove_prefix(1);
                continue;
            }
        }
        if (p[0] != s[0]) return false;
        p.remove_prefix(1);
        s.remove_prefix(1);
    }
    return s.empty();
}

FileSet::Pattern FileSet::Parse(const std::string& text, const std::string& key) {
    Pattern pattern;
    pattern.key = key;
    pattern.glob = text;
    std::replace(pattern.glob.begin(), pattern.glob.end(), '\\', '/');
    if (pattern.glob.ends_with('/')) {
        pattern.folderOnly = true;
        pattern.glob.pop_back();
    }
    if (pattern.glob.starts_with('/')) {
        pattern.anchored = true;
        pattern.glob.erase(0, 1);
    }
    if (pattern.glob.find('/') != std::string::npos) pattern.anchored = true;
    if (pattern.glob.empty()) throw KeyError(key, "is an empty pattern");
    return pattern;
}

void FileSet::Include(const std::string& pattern, const std::string& key) {
    include_.push_back(Parse(pattern, key));
}

void FileSet::Exclude(const std::string& pattern, const std::string& key) {
    exclude_.push_back(Parse(pattern, key));
}

bool FileSet::Matches(const Pattern& pattern, std::string_view path, bool directory) {
    // The path itself and each folder it lies in.
    for (size_t end = 0; end != path.npos;) {
        end = path.find('/', end + 1);
        std::string_view prefix = path.substr(0, end);
        bool isFolder = end != path.npos || directory;
        if (pattern.folderOnly && !isFolder) continue;
        std::string_view subject = pattern.anchored ? prefix : prefix.substr(prefix.rfind('/') + 1);
        if (GlobMatch(pattern.glob, subject)) return true;
    }
    return false;
}

bool FileSet::Wants(std::string_view path, bool directory) {
    // Every pattern is tried, so that Unused names only those that match nothing.
    // An exclude is tried outside the include too: matching only what the include leaves
    // out, it still matches something.
    bool included = include_.empty(), excluded = false;
    for (Pattern& p : include_)
        if (Matches(p, path, directory)) included = p.used = true;
    for (Pattern& p : exclude_)
        if (Matches(p, path, directory)) excluded = p.used = true;
    return included && !excluded;
}

std::vector<std::string> FileSet::Unused() const {
    std::vector<std::string> keys;
    for (const auto* list : {&include_, &exclude_})
        for (const Pattern& p : *list)
            if (!p.used) keys.push_back(p.key);
    return keys;
}

}  // namespace marrowby
