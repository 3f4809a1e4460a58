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

namespace {
thread_local FaultLog* g_faultLog = nullptr;
}

FaultLog::FaultLog() : outer_(g_faultLog) {
    g_faultLog = this;
}

FaultLog::~FaultLog() {
    g_faultLog = outer_;
}

FaultLog* FaultLog::Current() {
    return g_faultLog;
}

void FaultLog::Add(const std::string& key, const std::string& message) {
    std::string line = key + ": " + message;
    // A value read twice (the version block reads the product's name again) is one fault.
    if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return;
    lines_.push_back(line);
    keys_.push_back(key);
}

bool FaultLog::Faulted(std::string_view key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void Fault(const std::string& key, const std::string& message) {
    if (FaultLog* log = FaultLog::Current()) {
        log->Add(key, message);
        return;
    }
    throw KeyError(key, message);
}

std::u16string Wide(const std::string& utf8, const std::string& key) {
    std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
    if (!wide) throw KeyError(key, "is not valid UTF-8");
    return *wide;
}

}  // namespace marrowby::manifest
