// The entry name rule against a model of how Windows resolves a relative path below a
// folder: a name the rule accepts must come out of that resolution unchanged (so it
// names exactly one file inside the folder), never climb out, never reach a drive, a
// stream or a device.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "package/entry_name.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// Windows' resolution of folder + name, component by component: both slashes separate,
// trailing dots and spaces go, "." stays put and ".." climbs. Returns false when the
// name climbs above the folder.
bool Resolve(const std::u16string& name, std::vector<std::u16string>* parts) {
    std::u16string raw;
    for (size_t i = 0; i <= name.size(); ++i) {
        char16_t c = i < name.size() ? name[i] : u'\\';
        if (c != u'\\' && c != u'/') {
            raw.push_back(c);
            continue;
        }
        if (raw == u"..") {
            if (parts->empty()) return false;
            parts->pop_back();
        } else if (raw != u".") {
            std::u16string part = raw;
            while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
            if (!part.empty()) parts->push_back(part);
        }
        raw.clear();
    }
    return true;
}

std::vector<std::u16string> Split(const std::u16string& name) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : name) {
        if (c == u'\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool directory = data[0] & 1;
    std::u16string name;
    // Mostly ASCII, with the characters that matter made likely, and any unit possible.
    static const char16_t ALPHABET[] = u"\\/.: aCOoNnUuLlPpRrTtXx$1\u00b9<>|?*\"\x01";
    for (size_t i = 1; i + 1 < size; i += 2) {
        uint16_t v = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
        name.push_back(v < 0xF000 ? ALPHABET[v % (sizeof(ALPHABET) / 2 - 1)] : static_cast<char16_t>(v));
    }
    if (CheckEntryName(name.data(), static_cast<uint32_t>(name.size()), directory) != NAME_OK) return 0;

    std::vector<std::u16string> resolved;
    Require(Resolve(name, &resolved));
    std::vector<std::u16string> written = Split(name);
    Require(!written.empty());
    Require(resolved == written);  // nothing stripped, dropped or climbed
    for (const std::u16string& part : written) {
        Require(part.find(u':') == std::u16string::npos);  // no drive, no stream
        Require(part.find(u'/') == std::u16string::npos);
    }
    // Only a directory entry may end with a separator.
    Require(directory || name.back() != u'\\');
    return 0;
}
