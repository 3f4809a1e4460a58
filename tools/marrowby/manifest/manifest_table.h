// The manifest's TOML tables, read with types: every fault names the full key
// ("file[2].arch: must be a list of names"), which the manifest's messages then place
// by line and column.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <toml++/toml.h>
#include <vector>

#include "base/error.h"

namespace marrowby::manifest {

// "key[index]"
std::string Indexed(std::string_view key, size_t index);
// "\"a\", \"b\"": the names a mask may list.
std::string NameList(const std::map<std::string, uint32_t>& names);
std::string Quoted(const std::string& text);
// A manifest text as UTF-16; throws KeyError when it is not UTF-8.
std::u16string Wide(const std::string& utf8, const std::string& key);

// The faults found while one manifest is read: an unknown key, a value of the wrong type
// or outside its range does not stop the reading, so that the build reports every one
// at once, as a compiler does. Outside a reading (no log installed) a fault throws.
class FaultLog {
  public:
    FaultLog();
    ~FaultLog();
    FaultLog(const FaultLog&) = delete;
    FaultLog& operator=(const FaultLog&) = delete;

    // The log of the reading in progress, or null.
    static FaultLog* Current();
    void Add(const std::string& key, const std::string& message);
    // "key: message" lines, in the order found.
    const std::vector<std::string>& Lines() const { return lines_; }
    // Whether a fault was found at the key: later checks of it would only follow from it.
    bool Faulted(std::string_view key) const;

  private:
    std::vector<std::string> lines_;
    std::vector<std::string> keys_;
    FaultLog* outer_;
};

// Records the fault in the current log, or throws it when there is none.
void Fault(const std::string& key, const std::string& message);

// Typed access to one table of the manifest; every fault names the full key. A value
// that is faulty reads as absent once its fault is logged.
class Table {
  public:
    Table(const toml::table* table, std::string prefix) : table_(table), prefix_(std::move(prefix)) {}

    const std::string& Path() const { return prefix_; }
    std::string Key(std::string_view key) const {
        return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
    }
    bool Has(std::string_view key) const { return table_ && table_->contains(key); }

    void AllowOnly(std::span<const std::string_view> keys) const {
        if (!table_) return;
        for (auto&& [key, node] : *table_)
            if (std::find(keys.begin(), keys.end(), key.str()) == keys.end()) Fault(Key(key.str()), "unknown key");
    }
    void AllowOnly(std::initializer_list<std::string_view> keys) const {
        AllowOnly(std::span<const std::string_view>(keys.begin(), keys.size()));
    }

    std::optional<std::string> String(std::string_view key) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        if (!node->is_string()) return Faulty(key, "must be a string");
        return node->as_string()->get();
    }
    // A list of strings; refused when empty, as an empty list would read like "none".
    std::optional<std::vector<std::string>> Strings(std::string_view key, std::string_view emptyHint) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        const toml::array* array = node->as_array();
        if (!array) return Faulty(key, "must be a list of strings");
        if (array->empty()) return Faulty(key, "is empty; " + std::string(emptyHint));
        std::vector<std::string> strings;
        bool faulty = false;
        for (size_t i = 0; i < array->size(); ++i) {
            const toml::node& item = (*array)[i];
            if (!item.is_string()) {
                Fault(Indexed(Key(key), i), "must be a string");
                faulty = true;
                continue;
            }
            strings.push_back(item.as_string()->get());
        }
        if (faulty) return std::nullopt;
        return strings;
    }
    std::optional<int64_t> Integer(std::string_view key, int64_t min, int64_t max) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        if (!node->is_integer()) return Faulty(key, "must be an integer");
        int64_t value = node->as_integer()->get();
        if (value < min || value > max)
            return Faulty(key,
                          std::to_string(value) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
        return value;
    }
    std::optional<bool> Bool(std::string_view key) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        if (!node->is_boolean()) return Faulty(key, "must be true or false");
        return node->as_boolean()->get();
    }
    Table Sub(std::string_view key) const {
        const toml::node* node = Get(key);
        if (node && !node->is_table()) Fault(Key(key), "must be a table");
        return Table(node ? node->as_table() : nullptr, Key(key));
    }
    // An array of tables ([[key]]); empty when absent.
    std::vector<Table> Tables(std::string_view key) const {
        std::vector<Table> tables;
        const toml::node* node = Get(key);
        if (!node) return tables;
        const toml::array* array = node->as_array();
        if (!array) {
            Fault(Key(key), "must be an array of tables ([[" + std::string(key) + "]])");
            return tables;
        }
        for (size_t i = 0; i < array->size(); ++i) {
            const toml::table* table = (*array)[i].as_table();
            if (!table) {
                Fault(Indexed(Key(key), i), "must be a table");
                continue;
            }
            tables.emplace_back(table, Indexed(Key(key), i));
        }
        return tables;
    }

    // A mask given either as a list of names (key) or as a number (maskKey).
    std::optional<uint32_t> Mask(std::string_view key, std::string_view maskKey,
                                 const std::map<std::string, uint32_t>& names, uint32_t maxMask) const {
        if (Has(key) && Has(maskKey))
            return Faulty(key, "give either " + Key(key) + " or " + Key(maskKey) + ", not both");
        if (auto mask = Integer(maskKey, 0, maxMask)) return static_cast<uint32_t>(*mask);
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        const toml::array* array = node->as_array();
        if (!array) return Faulty(key, "must be a list of names: " + NameList(names));
        // An empty list would mean "every", the same as no key at all: say which.
        if (array->empty()) return Faulty(key, "is empty; leave the key out to allow every one");
        uint32_t mask = 0;
        for (const toml::node& item : *array) {
            auto it = item.is_string() ? names.find(item.as_string()->get()) : names.end();
            if (it == names.end()) return Faulty(key, "names must be among " + NameList(names));
            mask |= it->second;
        }
        return mask;
    }

  private:
    const toml::node* Get(std::string_view key) const { return table_ ? table_->get(key) : nullptr; }
    // Logs the fault at key; the value then reads as absent.
    std::nullopt_t Faulty(std::string_view key, const std::string& message) const {
        Fault(Key(key), message);
        return std::nullopt;
    }

    const toml::table* table_;
    std::string prefix_;
};

}  // namespace marrowby::manifest
