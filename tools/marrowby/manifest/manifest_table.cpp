// Typed reads of the manifest's TOML values, each fault with its full key, line and
// column.
#include "manifest/manifest_table.h"

#include "os/text.h"

namespace marrowby::manifest {

std::string Indexed(std::string_view key, size_t index) {
    return std::string(key) + "[" + std::to_string(index) + "]";
}

std::string NameList(const std::map<std::string, uint32_t>& names) {
    std::string list;
    for (auto& [name, bit] : names) list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    return list;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::u16string Wide(const std::string& utf8, const std::string& key) {
    std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
    if (!wide) throw KeyError(key, "is not valid UTF-8");
    return *wide;
}

}  // namespace marrowby::manifest
