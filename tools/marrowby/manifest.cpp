/*
 * Turns the text of a TOML manifest into a BuildPlan, or into an error that says where in the
 * manifest the fault lies. LoadManifest reads the file, ParseManifest parses it and calls Plan,
 * and Plan walks the tables through Table and Reader, which also records inputs and warnings in
 * the plan. Files come first, then the tables that adjust them, the license and the languages. A
 * bad single value throws at once, while the final checks gather their problems and throw them
 * together. Messages start with a dotted key, by which Where finds the line and column.
 */
#include "manifest.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <lzma.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <toml++/toml.h>

#include "error.h"
#include "file_set.h"
#include "filetime.h"
#include "names.h"
#include "text.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// Mask looks names up in these maps, and NameList prints them in the maps' sorted order when a
// name is refused.
const std::map<std::string, uint32_t> OS_NAMES = BitsByName(OS_BITS);
const std::map<std::string, uint32_t> ARCH_NAMES = BitsByName(HOST_ARCH_BITS);

// Key file and index 2 give "file[2]", counted from 0. That is the syntax toml++'s at_path reads,
// so Where can find the item again from the message alone.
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

// Typed access to one table of the manifest; every fault names the full key.
class Table {
  public:
    // table may be null, which stands for a table the manifest leaves out: the getters then give
    // nothing and callers apply their defaults without asking first. The Table only points into
    // the parsed document, so it must not outlive it.
    Table(const toml::table* table, std::string prefix) : table_(table), prefix_(std::move(prefix)) {}

    const std::string& Path() const { return prefix_; }
    // In the table product the key name becomes "product.name"; the root table has an empty
    // prefix, so its keys stand alone.
    std::string Key(std::string_view key) const {
        return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
    }
    bool Has(std::string_view key) const { return table_ && table_->contains(key); }

    // Throws at the first key that is not listed. A misspelled key would otherwise be ignored and
    // its default used without a word.
    void AllowOnly(std::span<const std::string_view> keys) const {
        if (!table_) return;
        for (auto&& [key, node] : *table_)
            if (std::find(keys.begin(), keys.end(), key.str()) == keys.end())
                throw KeyError(Key(key.str()), "unknown key");
    }
    void AllowOnly(std::initializer_list<std::string_view> keys) const {
        AllowOnly(std::span<const std::string_view>(keys.begin(), keys.size()));
    }

    // nullopt means the key is absent; a value of another type is refused and never converted, so
    // an unquoted version = 1.2 is an error. The other getters follow the same pattern.
    std::optional<std::string> String(std::string_view key) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        if (!node->is_string()) throw KeyError(Key(key), "must be a string");
        return node->as_string()->get();
    }
    // A list of strings; refused when empty, as an empty list would read like "none".
    std::optional<std::vector<std::string>> Strings(std::string_view key, std::string_view emptyHint) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        const toml::array* array = node->as_array();
        if (!array) throw KeyError(Key(key), "must be a list of strings");
        if (array->empty()) throw KeyError(Key(key), "is empty; " + std::string(emptyHint));
        std::vector<std::string> strings;
        for (size_t i = 0; i < array->size(); ++i) {
            const toml::node& item = (*array)[i];
            if (!item.is_string()) throw KeyError(Indexed(Key(key), i), "must be a string");
            strings.push_back(item.as_string()->get());
        }
        return strings;
    }
    // Both bounds are allowed values. The comparison is made in 64 bits, so callers can narrow the
    // result: a langid of 65536 is refused against 0xFFFF before the cast to 16 bits would make it
    // 0.
    std::optional<int64_t> Integer(std::string_view key, int64_t min, int64_t max) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        if (!node->is_integer()) throw KeyError(Key(key), "must be an integer");
        int64_t value = node->as_integer()->get();
        if (value < min || value > max)
            throw KeyError(Key(key),
                           std::to_string(value) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
        return value;
    }
    std::optional<bool> Bool(std::string_view key) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        if (!node->is_boolean()) throw KeyError(Key(key), "must be true or false");
        return node->as_boolean()->get();
    }
    // An absent table gives a Table without a node but with its full key, so that a message such
    // as "files.source is required" can still name the place.
    Table Sub(std::string_view key) const {
        const toml::node* node = Get(key);
        if (node && !node->is_table()) throw KeyError(Key(key), "must be a table");
        return Table(node ? node->as_table() : nullptr, Key(key));
    }
    // An array of tables ([[key]]); empty when absent.
    std::vector<Table> Tables(std::string_view key) const {
        std::vector<Table> tables;
        const toml::node* node = Get(key);
        if (!node) return tables;
        const toml::array* array = node->as_array();
        if (!array) throw KeyError(Key(key), "must be an array of tables ([[" + std::string(key) + "]])");
        for (size_t i = 0; i < array->size(); ++i) {
            const toml::table* table = (*array)[i].as_table();
            if (!table) throw KeyError(Indexed(Key(key), i), "must be a table");
            // The index becomes part of the prefix, so a fault in the second [[file]] is reported
            // as file[1] and its key.
            tables.emplace_back(table, Indexed(Key(key), i));
        }
        return tables;
    }

    // A mask given either as a list of names (key) or as a number (maskKey).
    std::optional<uint32_t> Mask(std::string_view key, std::string_view maskKey,
                                 const std::map<std::string, uint32_t>& names, uint32_t maxMask) const {
        // Two keys for one mask could contradict each other, so having both is refused even if
        // they agree.
        if (Has(key) && Has(maskKey))
            throw KeyError(Key(key), "give either " + Key(key) + " or " + Key(maskKey) + ", not both");
        // A number of 0 is accepted and returned as 0, which the callers read as no restriction.
        // maxMask keeps bits out that the target field has no room for.
        if (auto mask = Integer(maskKey, 0, maxMask)) return static_cast<uint32_t>(*mask);
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        const toml::array* array = node->as_array();
        if (!array) throw KeyError(Key(key), "must be a list of names: " + NameList(names));
        // An empty list would mean "every", the same as no key at all: say which.
        if (array->empty()) throw KeyError(Key(key), "is empty; leave the key out to allow every one");
        uint32_t mask = 0;
        for (const toml::node& item : *array) {
            // An item that is not a string takes the same path as an unknown name and gets the
            // same message.
            auto it = item.is_string() ? names.find(item.as_string()->get()) : names.end();
            if (it == names.end()) throw KeyError(Key(key), "names must be among " + NameList(names));
            // The bits are joined with OR, so the order of the names does not matter and a
            // repeated name changes nothing.
            mask |= it->second;
        }
        return mask;
    }

  private:
    const toml::node* Get(std::string_view key) const { return table_ ? table_->get(key) : nullptr; }

    const toml::table* table_;
    std::string prefix_;
};

// Invalid UTF-8 is refused rather than patched, under the key the caller passes in.
std::u16string Wide(const std::string& utf8, const std::string& key) {
    std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
    if (!wide) throw KeyError(key, "is not valid UTF-8");
    return *wide;
}

// One entry as the manifest describes it, before its name is put in the code page.
struct Planned {
    // Uses backslashes, and a directory entry ends in one. It stays UTF-16 until Plan encodes it,
    // because the comparisons of names fold UTF-16 text.
    std::u16string name;
    std::string key;  // where the name comes from, for messages
    // Architecture bits of 0 and version bits of 0 both mean no restriction; MasksOverlap reads
    // them that way.
    uint32_t flags = 0;
    uint64_t lastWriteTime = 0;
    bool timeFromFile = false;  // clamped to SOURCE_DATE_EPOCH; a written mtime is not
    Content content;
    // fromTree marks what ReadTree found, overridden what a [[file]] table has already taken over.
    // ReadFileTable adjusts an entry only when the first is set and the second is not.
    bool fromTree = false, overridden = false;
};

// False for a folder and for an entry with ARCH_NONE, such as a license that is only shown.
// CheckProduct uses it to tell whether the package and its main program really put a file on a
// host.
bool InstallsAFile(const Planned& entry) {
    return !(entry.flags & FE_DIRECTORY_ONLY) && (entry.flags & FE_ARCH_MASK) != ARCH_NONE;
}

// Compares whole relative paths without regard to case. Unlike LookupName it does not strip
// trailing dots or spaces.
bool SameFileName(std::u16string_view a, std::u16string_view b) {
    return FoldedFileName(a) == FoldedFileName(b);
}

// Entry masks as the installer takes them: 0 stands for every bit.
bool MasksOverlap(uint32_t a, uint32_t b) {
    // Two masks with one different bit each do not overlap; a mask of 0 is widened to every bit
    // and overlaps both. Entries clash only if they share an architecture and also a Windows
    // version, hence the AND of the two tests.
    auto every = [](uint32_t mask, uint32_t all) { return mask & all ? mask & all : all; };
    return (every(a, FE_ARCH_MASK) & every(b, FE_ARCH_MASK)) && (every(a, FE_OS_MASK) & every(b, FE_OS_MASK));
}

// A name as Windows looks it up: case folded, each component without its trailing dots
// and spaces, and without a directory entry's final backslash.
std::u16string LookupName(std::u16string_view name) {
    std::u16string out;
    size_t start = 0;
    // The bound is inclusive so that an empty last part after a final backslash is passed over as
    // well. For "Data\Tool. \" the parts are "Data", "Tool. " and "", and the result before
    // folding is "Data\Tool".
    while (start <= name.size()) {
        // find gives npos at the last component; min turns that into the end of the name.
        size_t end = std::min(name.find(u'\\', start), name.size());
        std::u16string_view part = name.substr(start, end - start);
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
        if (!part.empty()) out += (out.empty() ? u"" : u"\\") + std::u16string(part);
        start = end + 1;
    }
    return FoldedFileName(out);
}

// Two entries that one machine receives must not land on the same file: one name per
// architecture (or Windows version) is what the format allows. A file also must not
// stand where another entry needs a folder.
void CheckCollisions(const std::vector<Planned>& entries) {
    // Maps each lookup name to the indices of the entries that have it, in ascending order.
    // names[i] keeps the lookup name of entries[i], so it is computed once per entry.
    std::map<std::u16string, std::vector<size_t>> byName;
    std::vector<std::u16string> names;
    for (size_t i = 0; i < entries.size(); ++i) {
        names.push_back(LookupName(entries[i].name));
        byName[names.back()].push_back(i);
    }
    // The fault is put on the key of the first argument, and the message quotes both names as the
    // manifest or the tree spells them, since they may differ in case or trailing dots.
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
            // Only smaller indices are compared, so each pair is seen once and the later entry
            // gets the blame. Entries that no host installs cannot clash.
            if (k >= i || (entries[k].flags & FE_ARCH_MASK) == ARCH_NONE) continue;
            bool otherDirectory = entries[k].flags & FE_DIRECTORY_ONLY;
            // Only two folders may share a name. A folder and a file of one name go on to the mask
            // test and are refused if one machine would get both.
            if (directory && otherDirectory) continue;  // the same folder, made twice
            if (MasksOverlap(e.flags, entries[k].flags)) refuse(i, k, "is the same name as");
        }
        // Every folder above the entry must not be a file of another entry.
        for (size_t cut = names[i].find(u'\\'); cut != std::u16string::npos; cut = names[i].find(u'\\', cut + 1)) {
            // For the lookup name "a\b\c" this looks up "a" and then "a\b". The entry's own full
            // name is not among them; the loop above has dealt with it.
            auto folder = byName.find(names[i].substr(0, cut));
            if (folder == byName.end()) continue;
            // All indices are tried here, not just smaller ones, because the file that stands in
            // the way may come before or after the entry that needs the folder.
            for (size_t k : folder->second)
                if (!(entries[k].flags & FE_DIRECTORY_ONLY) && (entries[k].flags & FE_ARCH_MASK) != ARCH_NONE &&
                    MasksOverlap(e.flags, entries[k].flags))
                    refuse(i, k, "needs a folder where Windows would find the file");
        }
    }
}

// The settings the installer copies into buffers of its own, and how many UTF-16 units
// fit. A longer text would be dropped or cut at run time.
void CheckSettingLengths(const std::array<std::u16string, SETTING_COUNT>& settings, const TextKeys& keys,
                         std::vector<std::string>& problems) {
    // Lengths are counted in UTF-16 units, so a character beyond U+FFFF counts as two. The
    // problems are collected, and one text that is too long does not hide the next.
    auto check = [&](Setting s, size_t max, const std::string& why) {
        if (settings[s].size() > max)
            problems.push_back(keys.setting(s) + ": is " + std::to_string(settings[s].size()) +
                               " UTF-16 units long; at most " + std::to_string(max) + " fit " + why);
    };
    check(SETTING_PRODUCT_VERSION, PREVIOUS_VERSION_ROOM - 1,
          "the version an update reads back (a longer one makes every update a fresh install)");
    // Below the shortest destination, "C:\\".
    check(SETTING_MAIN_EXE, PATH_ROOM - 4, "a path below the shortest destination folder (C:\\)");
    // The destination itself may use one unit less than the room. The main program above gets
    // three fewer still, for the "C:\" in front of it.
    check(SETTING_DEFAULT_DIR, PATH_ROOM - 1, "the destination folder");
    check(SETTING_LAUNCH_COMMAND, LAUNCH_FILE_ROOM - 1, "the command the installer starts");
    // The uninstall command: the quoted program below the shortest destination, a space,
    // the arguments.
    const std::u16string& main = settings[SETTING_MAIN_EXE];
    // Two quotes, the three units of "C:\" and the program's name, which defaults to the product
    // name plus the four of ".exe". The product "Demo" gives 2 + 3 + 8 = 13, which leaves
    // COMMAND_ROOM - 15 for the arguments after the space and one unit kept free.
    size_t program = 2 + 3 + (main.empty() ? settings[SETTING_PRODUCT_NAME].size() + 4 : main.size());
    // The lengths are unsigned, so without this test a very long program name would make the
    // subtraction wrap to a huge limit.
    if (program + 1 < COMMAND_ROOM - 1)
        check(SETTING_UNINSTALL_ARGS, COMMAND_ROOM - 1 - program - 1,
              "the uninstall command with the main program below the shortest destination folder");
}

// The product name names the uninstall key and the default folder.
void CheckProductName(const std::u16string& name, const TextKeys& keys, std::vector<std::string>& problems,
                      std::vector<std::string>& warnings) {
    const std::string key = keys.setting(SETTING_PRODUCT_NAME);
    // Stops at the first character that is not allowed, so a name yields one problem at most, and
    // in that case no warning about its other characters.
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F) {
            problems.push_back(key + ": holds a control character; it names the uninstall key and the folder");
            return;
        }
        if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) {
            problems.push_back(key + ": holds \"" + Utf16ToUtf8(std::u16string(1, c)) +
                               "\", which Windows does not allow in the folder and the uninstall key it names");
            return;
        }
    }
    // Only a warning, as the name still works. Keeping the low byte turns U+0141 into 0x41, the
    // letter A, so the key shown can look quite unlike the name.
    if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; }))
        warnings.push_back(key +
                           ": holds characters above U+00FF; the uninstall key keeps only the low byte of each, "
                           "so it becomes HKLM\\" +
                           UninstallKeyShown(name));
}

class Reader {
  public:
    // Keeps references to the options and the plan, so both must outlive the Reader. base is the
    // folder that relative paths in the manifest start from.
    Reader(const fs::path& base, const ManifestOptions& options, BuildPlan& plan)
        : base_(base), options_(options), plan_(plan) {}

    fs::path ExistingFile(const std::string& relative, const std::string& key) {
        // An absolute path replaces base_ in this operation, so the manifest may name files
        // anywhere.
        fs::path path = base_ / relative;
        std::error_code ec;
        fs::file_status status = fs::status(path, ec);
        // A missing file can set ec as well, so not_found is tested first; otherwise the message
        // would be the vaguer "cannot read". status follows links, and a link to a regular file is
        // accepted.
        if (status.type() == fs::file_type::not_found) throw KeyError(key, path.string() + " does not exist");
        if (ec) throw KeyError(key, "cannot read " + path.string() + ": " + ec.message());
        if (status.type() == fs::file_type::directory) throw KeyError(key, path.string() + " is a folder, not a file");
        if (status.type() != fs::file_type::regular) throw KeyError(key, path.string() + " is not a regular file");
        // The inputs are recorded for later checks that need the plan's source files; main passes
        // the plan to CheckOutputPath for the output's path.
        plan_.inputs.push_back(path);
        return path;
    }

    // Every regular file and every empty folder under root that the file set wants,
    // sorted by name.
    std::vector<Planned> ReadTree(const fs::path& root, const std::string& key, FileSet& fileSet) {
        std::error_code ec;
        if (!fs::exists(root, ec)) throw KeyError(key, root.string() + " does not exist");
        if (!fs::is_directory(root, ec)) throw KeyError(key, root.string() + " is a file, not a folder");
        plan_.inputFolders.push_back(root);
        struct Item {
            std::string name;  // UTF-8, backslashes
            fs::path path;
            bool directory;
        };
        std::vector<Item> items;
        auto it = fs::recursive_directory_iterator(root, ec);
        if (ec) throw KeyError(key, "cannot read " + root.string() + ": " + ec.message());
        for (const fs::directory_entry& entry : it) {
            // One path in two spellings: name with backslashes for the package and slashed with
            // forward slashes for the include and exclude patterns. The file sub/a.txt gives
            // "sub\a.txt" and "sub/a.txt".
            std::string name, slashed;
            for (const fs::path& part : entry.path().lexically_relative(root)) {
                std::string component = part.string();
                // A backslash is an ordinary character in a Linux file name. Taken over as it is,
                // the one file "a\b" would turn into a file b in a folder a.
                if (component.find('\\') != std::string::npos)
                    throw KeyError(key, "the name \"" + entry.path().string() +
                                            "\" holds a backslash, which would split it into folders on Windows");
                name += (name.empty() ? "" : "\\") + component;
                slashed += (slashed.empty() ? "" : "/") + component;
            }
            // Such a link is left out altogether, not even entered as an empty folder. A link to a
            // regular file passes the test below and is packaged with the target's contents.
            if (entry.is_symlink(ec) && entry.is_directory(ec)) continue;  // folder links are not followed
            bool directory = entry.is_directory(ec);
            if (!directory && !entry.is_regular_file(ec)) continue;
            // Emptiness is judged on disk, not after filtering: a folder whose files are all
            // excluded is not empty and gets no entry.
            if (directory && !fs::is_empty(entry.path(), ec)) continue;  // only empty folders need an entry
            // Comes after the other tests, so that only things that could be packaged are offered
            // to the patterns; ReadFiles asks afterwards which patterns matched nothing.
            if (!fileSet.Wants(slashed, directory)) continue;
            items.push_back({directory ? name + "\\" : name, entry.path(), directory});
        }
        std::vector<Planned> planned;
        for (const Item& item : items) {
            Planned p;
            p.key = key;
            std::optional<std::u16string> wide = Utf8ToUtf16(item.name);
            if (!wide) throw KeyError(key, "the name of " + item.path.string() + " is not valid UTF-8");
            p.name = *wide;
            p.fromTree = true;
            // The same rule for names applies as for [[file]] tables. A name that is fine on Linux
            // but not acceptable in the package stops the build here, under the key files.source.
            if (Problem problem = CheckRelativeName(p.name, item.directory)) throw KeyError(key, *problem);
            if (item.directory) {
                p.flags = FE_DIRECTORY_ONLY;
            } else {
                p.content = item.path;
                // The time is kept as found and only marked as coming from a file; Plan clamps it
                // to SOURCE_DATE_EPOCH once all tables are read.
                p.lastWriteTime = FileTimeOf(item.path);
                p.timeFromFile = true;
                plan_.inputs.push_back(item.path);
            }
            planned.push_back(std::move(p));
        }
        // Directory iteration has no defined order. Sorting by name makes the order of entries
        // depend on the tree's contents alone, so the same tree gives the same package.
        std::sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) { return a.name < b.name; });
        return planned;
    }

    void ReadFiles(const Table& files, std::vector<Planned>& entries) {
        // The patterns are read before the source because the tree is filtered while it is walked.
        // Each carries its own key, such as files.include[0], by which a warning can name it if it
        // matches nothing.
        files.AllowOnly({"source", "include", "exclude"});
        FileSet fileSet;
        if (auto include = files.Strings("include", "leave the key out to take every file"))
            for (size_t i = 0; i < include->size(); ++i)
                fileSet.Include((*include)[i], Indexed(files.Key("include"), i));
        if (auto exclude = files.Strings("exclude", "leave the key out to leave nothing out"))
            for (size_t i = 0; i < exclude->size(); ++i)
                fileSet.Exclude((*exclude)[i], Indexed(files.Key("exclude"), i));
        std::optional<std::string> source = files.String("source");
        if (!source) {
            // Without a source the patterns would have nothing to choose from, so they are refused
            // instead of ignored. With neither, entries stays empty and the package may consist of
            // [[file]] tables alone.
            if (files.Has("include") || files.Has("exclude"))
                throw KeyError(files.Key("source"), "is required: include and exclude choose among its files");
            return;
        }
        // Assigns the whole list, so this must run before the [[file]] tables, which look for
        // their targets in it and append to it.
        entries = ReadTree(base_ / *source, files.Key("source"), fileSet);
        for (const std::string& key : fileSet.Unused())
            plan_.warnings.push_back(key + ": matches no file below " + (base_ / *source).string());
    }

    void ReadFileTable(const Table& t, std::vector<Planned>& entries) {
        t.AllowOnly(
            {"name", "source", "arch", "arch_mask", "os", "os_mask", "replace_in_use", "directory_only", "mtime"});
        // Each table either adjusts the tree's entry of that name or adds a new one. In both cases
        // the flags are set afresh from this table.
        std::optional<std::string> name = t.String("name");
        if (!name) throw KeyError(t.Key("name"), "is required");
        bool directoryOnly = t.Bool("directory_only").value_or(false);
        std::u16string wide = Wide(*name, t.Key("name"));
        // Makes "logs" and "logs\" the same entry. An empty name is left empty for
        // CheckRelativeName to judge, rather than turned into a lone backslash.
        if (directoryOnly && !wide.empty() && wide.back() != u'\\') wide += u'\\';  // the folder itself
        if (Problem p = CheckRelativeName(wide, directoryOnly)) throw KeyError(t.Key("name"), *p);

        std::optional<std::string> source = t.String("source");
        if (source && directoryOnly) throw KeyError(t.Key("source"), "a directory-only entry has no contents");
        std::optional<int64_t> mtime = t.Integer("mtime", 0, INT64_MAX);

        // An entry that a table has taken over no longer matches. So a first table for app.exe can
        // limit the tree's file to one architecture, and a second for app.exe with a source of its
        // own adds the variant for another; CheckCollisions later makes sure their masks do not
        // overlap.
        auto target = std::find_if(entries.begin(), entries.end(), [&](const Planned& e) {
            return e.fromTree && !e.overridden && SameFileName(e.name, wide);
        });
        Planned fresh;
        // entry refers either into the vector or to fresh. Nothing may be added to the vector
        // while the reference is in use, which is why the push_back is the last step.
        Planned& entry = target != entries.end() ? *target : fresh;
        // A new file needs contents. An adjusted one may leave the source out and keep the tree's
        // contents and time, and a folder has none.
        if (target == entries.end() && !source && !directoryOnly)
            throw KeyError(t.Key("source"), "is required: \"" + *name + "\" is not in the files tree");
        // The manifest's spelling replaces the tree's: the names matched without regard to case,
        // and this decides which case is installed.
        entry.name = wide;
        entry.key = t.Key("name");
        entry.overridden = true;
        // Keys that are left out count as well: a table without arch or os gives an entry that
        // every host receives.
        entry.flags = EntryFlags(t, directoryOnly);
        if (directoryOnly) {
            entry.content = std::monostate{};
            entry.lastWriteTime = 0;
            entry.timeFromFile = false;
        }
        // The source's own time is set first and mtime after it, so a written mtime wins.
        if (source) {
            fs::path path = ExistingFile(*source, t.Key("source"));
            entry.content = path;
            entry.lastWriteTime = FileTimeOf(path);
            entry.timeFromFile = true;
        }
        if (mtime) {
            // The number goes in as it stands, in the FILETIME unit that lastWriteTime uses, and
            // not as Unix seconds. Clearing timeFromFile keeps SOURCE_DATE_EPOCH from lowering it.
            entry.lastWriteTime = static_cast<uint64_t>(*mtime);
            entry.timeFromFile = false;
        }
        if (&entry == &fresh) entries.push_back(std::move(fresh));
    }

    std::vector<IconImage> ReadIcon(const std::string& relative, const std::string& key) {
        fs::path path = ExistingFile(relative, key);
        std::ifstream in(path, std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), {});
        if (!in && !in.eof()) throw KeyError(key, "cannot read " + path.string());
        // The parser sees only bytes; its message gets the key and the path here so that Where can
        // place it.
        try {
            return ParseIco(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
        } catch (const Error& e) {
            throw KeyError(key, path.string() + " " + e.what());
        }
    }

    // The license travels as entry 0. Without install_as it gets the architecture bit
    // that matches no host: the license page shows it, the extraction skips it.
    std::optional<Planned> ReadLicense(const Table& t, const CodePage& codePage) {
        // Neither key given means no license. The empty list still refuses any other key in the
        // table, so a misspelled "file" is reported and not taken for a missing license.
        if (!t.Has("file") && !t.Has("install_as")) {
            t.AllowOnly({});
            return std::nullopt;
        }
        t.AllowOnly({"file", "install_as"});
        std::optional<std::string> file = t.String("file");
        if (!file) throw KeyError(t.Key("file"), "is required");
        Planned license;
        fs::path path = ExistingFile(*file, t.Key("file"));
        std::ifstream in(path, std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), {});
        if (!in && !in.eof()) throw KeyError(t.Key("file"), "cannot read " + path.string());
        std::string warning;
        try {
            // The contents are stored converted, as bytes in the package's code page, whereas
            // other entries keep a path that is read later.
            license.content = LicenseInCodePage(raw, codePage, &warning);
        } catch (const Error& e) {
            throw KeyError(t.Key("file"), path.string() + ": " + e.what());
        }
        if (!warning.empty()) plan_.warnings.push_back(t.Key("file") + ": " + path.string() + ": " + warning);
        license.lastWriteTime = FileTimeOf(path);
        license.timeFromFile = true;
        // With install_as the flags stay 0, so the license is also installed as a normal file on
        // every host. Without it, ARCH_NONE takes it out of the extraction and out of the
        // collision checks.
        if (std::optional<std::string> installAs = t.String("install_as")) {
            license.key = t.Key("install_as");
            license.name = Wide(*installAs, license.key);
        } else {
            license.key = t.Key("file");
            // Only the last part of the path is used: docs/LICENSE.txt is stored as "LICENSE.txt".
            license.name = Wide(fs::path(*file).filename().string(), license.key);
            license.flags = ARCH_NONE;
        }
        if (Problem p = CheckRelativeName(license.name, false)) throw KeyError(license.key, *p);
        return license;
    }

    struct PlannedLanguage {
        LanguageTexts texts;
        // Empty only for the English that is added when the manifest picks no language;
        // LanguageName and languageKey test for that.
        std::string key;  // the table or list item that gives it
        std::string tag;  // built-in languages only
        // Set once a [[language]] table has had its turn, so that a second table for the same
        // entry is refused and does not overwrite the first.
        bool changed = false;
    };

    // [package] languages picks built-in languages by tag; each [[language]] changes one
    // of those (same tag) or adds one: built-in (tag), built-in texts under another
    // LANGID (tag and langid), or the manifest's own (langid).
    std::vector<PlannedLanguage> ReadLanguages(const Table& root, const Table& packageTable) {
        // Static because builtIn returns references into the catalog; it serves when the caller
        // passes no catalog.
        static const LanguageCatalog englishOnly;
        const LanguageCatalog& catalog = options_.languages ? *options_.languages : englishOnly;
        // Finds a language by tag or throws with the list of known tags. The added note about the
        // folder shows when the translations as a whole are missing and not just this tag.
        auto builtIn = [&](const std::string& tag, const std::string& key) -> const BuiltInLanguage& {
            if (const BuiltInLanguage* language = catalog.Find(tag)) return *language;
            std::string known;
            for (const BuiltInLanguage& l : catalog.languages()) known += (known.empty() ? "" : ", ") + l.tag;
            throw KeyError(key,
                           Quoted(tag) + " is not a built-in language; they are " + known +
                               (catalog.loaded() ? "" : " (no translations at " + catalog.folder().string() + ")") +
                               "; `marrowby languages` lists them");
        };

        std::vector<PlannedLanguage> languages;
        std::string listKey = packageTable.Key("languages");
        std::optional<std::vector<std::string>> tags =
            packageTable.Strings("languages", "leave the key out for English alone");
        for (size_t i = 0; tags && i < tags->size(); ++i) {
            const BuiltInLanguage& language = builtIn((*tags)[i], Indexed(listKey, i));
            // Compares with the tag the catalog gives back, not with the text in the manifest, so
            // whatever spellings Find accepts for one language still count as the same.
            for (const PlannedLanguage& other : languages)
                if (other.tag == language.tag)
                    throw KeyError(Indexed(listKey, i), Quoted(language.tag) + " is listed twice");
            languages.push_back({language.texts, Indexed(listKey, i), language.tag});
        }

        std::vector<Table> tables = root.Tables("language");
        for (const Table& t : tables) {
            t.AllowOnly({"tag", "langid", "name", "strings"});
            std::optional<std::string> tag = t.String("tag");
            std::optional<int64_t> langId = t.Integer("langid", 0, 0xFFFF);
            PlannedLanguage fresh;
            // Points to fresh for a new language or into the vector for a listed one. The vector
            // grows only in the last step of the round, so the pointer stays valid while the table
            // is read.
            PlannedLanguage* language = &fresh;
            if (tag) {
                // With a LANGID of its own the table adds a language that starts from the
                // tag's texts; else it changes the listed language of that tag.
                const BuiltInLanguage& base = builtIn(*tag, t.Key("tag"));
                // The LANGID is compared too, because an earlier table may have added the same tag
                // under another LANGID; that entry is a language of its own and not the one to
                // change.
                auto listed = std::find_if(languages.begin(), languages.end(), [&](const PlannedLanguage& l) {
                    return l.tag == base.tag && l.texts.langId == base.texts.langId;
                });
                // With de listed, a table with tag = "de" alone changes it, while one with langid
                // = 0x0807 as well adds a second language that starts from the German texts. A tag
                // that is not listed is added in the same way.
                bool changes = listed != languages.end() && (!langId || *langId == base.texts.langId);
                if (changes && listed->changed)
                    throw KeyError(t.Key("tag"),
                                   Quoted(base.tag) + " is changed by " + listed->key + " already; merge the two");
                if (changes)
                    language = &*listed;
                else
                    fresh = {base.texts, "", base.tag};
            } else {
                if (!langId) throw KeyError(t.Key("langid"), "is required (or a built-in language's tag)");
                // A language of the manifest's own starts from the English strings, so a slot it
                // does not translate shows English. Its name starts empty.
                fresh.texts = {0, u"", BuiltInEnglish()};
            }
            language->key = t.Path();
            language->changed = true;
            if (langId) {
                // The low ten bits are the primary language and the rest the sublanguage: 0x0807
                // is primary 0x07 and sublanguage 2.
                if (!IsKnownLangId(static_cast<uint16_t>(*langId)))
                    throw KeyError(t.Key("langid"), Hex(*langId, 4) + " is no Windows language (primary language " +
                                                        Hex(*langId & 0x3FF, 2) + ", sublanguage " +
                                                        std::to_string(*langId >> 10) +
                                                        "); see Microsoft's LANGID list");
                language->texts.langId = static_cast<uint16_t>(*langId);
            }
            if (std::optional<std::string> name = t.String("name")) language->texts.name = Wide(*name, t.Key("name"));
            Table strings = t.Sub("strings");
            // Only the slots the table names are replaced; the others keep the base's text. Going
            // through SLOT_KEYS means that SlotByKey is asked for known keys only.
            for (std::string_view key : SLOT_KEYS)
                if (std::optional<std::string> text = strings.String(key))
                    language->texts.strings[*SlotByKey(key)] = Wide(*text, strings.Key(key));
            strings.AllowOnly(SLOT_KEYS);
            if (language == &fresh) languages.push_back(std::move(fresh));
        }
        // English is the fallback only when nothing was picked. A manifest that lists de alone
        // gets no English.
        if (languages.empty()) languages.push_back({catalog.languages()[0].texts, "", "en"});

        // Compares every pair after all tables are applied, since a table can give an entry a new
        // LANGID. The later one is blamed.
        for (size_t l = 1; l < languages.size(); ++l)
            for (size_t k = 0; k < l; ++k)
                if (languages[l].texts.langId == languages[k].texts.langId)
                    throw KeyError(LangIdKey(languages[l]), Hex(languages[l].texts.langId, 4) +
                                                                " is also the LANGID of " + LanguageName(languages[k]) +
                                                                "; the installer could never choose " +
                                                                LanguageName(languages[l]));
        return languages;
    }

  private:
    static std::string LanguageName(const PlannedLanguage& language) {
        return language.key.empty() ? "the built-in English" : language.key;
    }
    // For a table the LANGID has a key of its own, language[1].langid; for an item of the list,
    // such as package.languages[0], the item itself is the place to point at.
    static std::string LangIdKey(const PlannedLanguage& language) {
        return language.key.starts_with("language[") ? language.key + ".langid" : language.key;
    }

    static uint32_t EntryFlags(const Table& t, bool directoryOnly) {
        uint32_t flags = t.Mask("arch", "arch_mask", ARCH_NAMES, FE_ARCH_MASK).value_or(0);
        // The manifest gives version bits counted from bit 0, so the limit is the mask shifted
        // down; the value is shifted into its place in the flags further below.
        uint32_t os = t.Mask("os", "os_mask", OS_NAMES, FE_OS_MASK >> FE_OS_SHIFT).value_or(0);
        // 0 passes, since it means every version. A mask with nothing but unknown bits is
        // different: it is not 0, so it would not be widened, and no host would match.
        if (os && !(os & OS_ALL))
            throw KeyError(t.Key(t.Has("os") ? "os" : "os_mask"),
                           Hex(os, 4) + " selects no Windows version; the entry would install on none");
        flags |= os << FE_OS_SHIFT;
        if (t.Bool("replace_in_use").value_or(false)) flags |= FE_REPLACE_IN_USE;
        if (directoryOnly) flags |= FE_DIRECTORY_ONLY;
        return flags;
    }

    fs::path base_;
    const ManifestOptions& options_;
    BuildPlan& plan_;
};

// [compression]: one key a line, so that further settings slot in.
LzmaSettings ReadCompression(const Table& compression) {
    compression.AllowOnly({
        "level",
        "lc",
        "lp",
        "pb",
        "dictionary_mib",
    });
    LzmaSettings lzma;
    if (std::optional<std::string> level = compression.String("level")) {
        // "max" needs no assignment, because it is what LzmaSettings starts with.
        if (*level == "fast")
            lzma.preset = PRESET_FAST;
        else if (*level != "max")
            throw KeyError(compression.Key("level"), "must be \"fast\" or \"max\"");
    }
    lzma.lc = static_cast<uint32_t>(compression.Integer("lc", 0, 8).value_or(3));
    lzma.lp = static_cast<uint32_t>(compression.Integer("lp", 0, 4).value_or(0));
    lzma.pb = static_cast<uint32_t>(compression.Integer("pb", 0, 4).value_or(2));
    // Each value can be in its own range while the sum is not: lc = 3 with lp = 2 gives 5, above
    // liblzma's limit of 4.
    if (lzma.lc + lzma.lp > LZMA_LCLP_MAX)
        throw KeyError(compression.Key("lc"), "lc + lp is " + std::to_string(lzma.lc + lzma.lp) +
                                                  "; the stub's decoder, like liblzma, accepts at most " +
                                                  std::to_string(LZMA_LCLP_MAX));
    lzma.dictionaryCap = static_cast<uint32_t>(
        compression.Integer("dictionary_mib", 1, DICTIONARY_CAP_MAX_MIB).value_or(DICTIONARY_CAP_DEFAULT_MIB) << 20);
    return lzma;
}

// [version]: the version block's texts, by default from [product]. The numbers come from
// the leading numeric parts of the version texts.
VersionFields ReadVersion(const Table& t, const Table& product, std::vector<std::string>& warnings) {
    // Reads [product] again, in addition to Plan, to take its publisher, name and version as
    // defaults. An explicitly empty text in [version] counts as given and is not replaced by the
    // default.
    t.AllowOnly({"company", "description", "file_version", "product_version", "copyright", "product_name",
                 "original_filename"});
    std::string name = product.String("name").value_or(""), version = product.String("version").value_or("");
    VersionFields f;
    f.company = t.String("company").value_or(product.String("publisher").value_or(""));
    f.productName = t.String("product_name").value_or(name);
    f.description = t.String("description").value_or(name.empty() ? "Setup" : name + " Setup");
    f.copyright = t.String("copyright").value_or("");
    f.originalFilename = t.String("original_filename").value_or("");
    auto number = [&](const char* key, std::string& text) {
        std::optional<std::string> given = t.String(key);
        text = given.value_or(version);
        std::optional<std::array<uint16_t, 4>> parts = NumericVersion(text);
        if (parts) return *parts;
        std::string problem = "\"" + text +
                              "\" does not start with a version number (up to four parts of 0..65535, "
                              "as in \"2.1.0-beta3\")";
        if (given) throw KeyError(t.Key(key), problem);
        if (!text.empty())
            warnings.push_back(product.Key("version") + ": " + problem + "; the version block's " + key +
                               " is 0.0.0.0 (set " + t.Key(key) + " to change it)");
        return std::array<uint16_t, 4>{};
    };
    f.fileNumber = number("file_version", f.fileVersion);
    f.productNumber = number("product_version", f.productVersion);
    return f;
}

// A package must install something, and the program its shortcuts, Finish and the
// uninstall entry start must be among what it installs, unless launch_command says
// what to start instead.
void CheckProduct(const PackageSpec& package, const std::vector<Planned>& entries, std::vector<std::string>& problems) {
    // Returns at once, because a complaint about the main program would add nothing when no file
    // is installed at all.
    if (std::none_of(entries.begin(), entries.end(), InstallsAFile)) {
        problems.push_back("files: the package installs no files; give [files] source or [[file]] entries");
        return;
    }
    // With a launch command of its own the package need not contain the main program, so the
    // search is skipped.
    if (!package.settings[SETTING_LAUNCH_COMMAND].empty()) return;
    bool given = !package.settings[SETTING_MAIN_EXE].empty();
    // The same default as the length check uses: the product "Demo" without main_exe looks for
    // "Demo.exe".
    std::u16string main = given ? package.settings[SETTING_MAIN_EXE] : package.settings[SETTING_PRODUCT_NAME] + u".exe";
    for (const Planned& entry : entries)
        if (InstallsAFile(entry) && SameFileName(entry.name, main)) return;
    problems.push_back(given ? "product.main_exe: \"" + Utf16ToUtf8(main) +
                                   "\" is installed by no entry; package it, or set product.launch_command"
                             : "product.main_exe: is not set, and its default \"" + Utf16ToUtf8(main) +
                                   "\" (name + \".exe\") is installed by no entry; name the program that is");
}

BuildPlan Plan(const toml::table& document, const fs::path& base, const ManifestOptions& options) {
    // The root's empty prefix makes its tables' keys begin with their own names, the form Where
    // looks up in the document.
    Table root(&document, "");
    root.AllowOnly({"product", "version", "package", "compression", "license", "files", "file", "language"});
    BuildPlan plan;
    PackageSpec& package = plan.package;
    Reader reader(base, options, plan);

    Table product = root.Sub("product");
    // The allowed product keys are derived from SETTING_KEYS, so a setting added there is accepted
    // here and read by the loop below. Only icon is extra, as it goes into the stamp and not into
    // the settings.
    std::vector<std::string_view> productKeys(SETTING_KEYS.begin(), SETTING_KEYS.end());
    productKeys.push_back("icon");
    product.AllowOnly(productKeys);
    for (uint32_t s = 0; s < SETTING_COUNT; ++s)
        package.settings[s] = Wide(product.String(SETTING_KEYS[s]).value_or(""), product.Key(SETTING_KEYS[s]));
    if (std::optional<std::string> icon = product.String("icon"))
        plan.stamp.icon = reader.ReadIcon(*icon, product.Key("icon"));
    plan.stamp.version = ReadVersion(root.Sub("version"), product, plan.warnings);

    Table packageTable = root.Sub("package");
    packageTable.AllowOnly({"os", "os_mask", "registry_64bit", "code_page", "languages"});
    package.osMask = static_cast<uint16_t>(packageTable.Mask("os", "os_mask", OS_NAMES, 0xFFFF).value_or(0));
    if (packageTable.Bool("registry_64bit").value_or(false)) package.flags |= BH_64BIT_REGISTRY;
    // The same rule as in EntryFlags, for the whole package: 0 is every version, while a mask
    // without a known bit would match none.
    if (package.osMask && !(package.osMask & OS_ALL))
        throw KeyError(packageTable.Key(packageTable.Has("os") ? "os" : "os_mask"),
                       Hex(package.osMask, 4) + " selects no Windows version; the installer would start on none");
    // UTF-8 by default: names and the license read the same on every machine. 0 keeps
    // the machine's own ANSI code page, as packages did before the header recorded it;
    // their texts are written in 1252, the page of a Western machine.
    plan.codePage = static_cast<uint32_t>(packageTable.Integer("code_page", 0, 65535).value_or(65001));
    if (const char* why = UnusableCodePage(plan.codePage))
        throw KeyError(packageTable.Key("code_page"), std::to_string(plan.codePage) + " " + why);
    // The two numbers differ only for 0: plan.codePage keeps the 0 for the header, while names and
    // license are encoded with 1252.
    plan.textCodePage = plan.codePage ? plan.codePage : 1252;
    package.codePage = static_cast<uint16_t>(plan.codePage);
    // Optional so that it can be built inside the try, where a failure gets its key, and still be
    // used by the steps after it.
    std::optional<CodePage> codePage;
    try {
        codePage.emplace(plan.textCodePage);
    } catch (const Error& e) {
        throw KeyError(packageTable.Key("code_page"), e.what());
    }

    plan.lzma = ReadCompression(root.Sub("compression"));

    std::vector<Planned> entries;
    // The order matters: the tree fills the list, and the tables then adjust its entries or append
    // to it in the manifest's order.
    reader.ReadFiles(root.Sub("files"), entries);
    for (const Table& file : root.Tables("file")) reader.ReadFileTable(file, entries);

    if (std::optional<Planned> license = reader.ReadLicense(root.Sub("license"), *codePage)) {
        // A license that is only shown may bear the name of a packaged file. One that is installed
        // may not, and the check here puts the fault on the license's key, where CheckCollisions
        // would blame the other entry, the later of the two.
        if (license->flags != ARCH_NONE)
            for (const Planned& other : entries)
                if (SameFileName(other.name, license->name) && MasksOverlap(other.flags, license->flags))
                    throw KeyError(license->key, "\"" + Utf16ToUtf8(license->name) + "\" is also packaged by " +
                                                     other.key + "; name one of them differently");
        // Inserted after all files are read, so it is sure to be entry 0, the place licenseIndex
        // points to; the entries behind it keep their order.
        entries.insert(entries.begin(), std::move(*license));
        package.licenseIndex = 0;
    }

    CheckCollisions(entries);

    std::optional<uint64_t> epoch;
    if (options.sourceDateEpoch) epoch = FileTimeFromUnix(*options.sourceDateEpoch, 0);
    for (Planned& entry : entries) {
        // A name that the code page cannot hold stops the build; writing a substitute character
        // could make two names equal after CheckCollisions has passed them.
        std::optional<std::string> ansi = codePage->Encode(Utf16ToUtf8(entry.name));
        if (!ansi)
            throw KeyError(entry.key, "\"" + Utf16ToUtf8(entry.name) + "\" cannot be written in code page " +
                                          std::to_string(plan.textCodePage) + " (package.code_page)");
        uint64_t time = entry.lastWriteTime;
        // Only lowers a time: a file newer than the epoch gets the epoch, an older one keeps its
        // own. Times written as mtime and those of folders are left alone.
        if (epoch && entry.timeFromFile) time = std::min(time, *epoch);
        package.entries.push_back({*ansi, entry.flags, time, entry.content});
    }

    std::vector<Reader::PlannedLanguage> languages = reader.ReadLanguages(root, packageTable);
    // Keeps the order of languages, so index l means the same language in both lists; languageKey
    // relies on that when CheckTexts reports by index.
    for (const Reader::PlannedLanguage& language : languages) package.languages.push_back(language.texts);
    std::vector<std::string> problems;
    // A table gives a real key, as in "language[0].name". A list item gives "package.languages[1]
    // (built-in "de") name", where the space after the item is what lets Where cut the text down
    // to a path.
    auto languageKey = [&](size_t l) {
        const Reader::PlannedLanguage& language = languages[l];
        if (language.key.starts_with("language[")) return language.key + ".";
        return (language.key.empty() ? "the built-in English" : language.key + " (built-in \"" + language.tag + "\")") +
               " ";
    };
    // The checks below know settings and texts only by number; these functions turn the numbers
    // into the manifest's keys. They capture locals by reference, so keys must not leave this
    // function.
    TextKeys keys{
        [&](Setting s) { return product.Key(SETTING_KEYS[s]); },
        [&](size_t l) { return languageKey(l) + "name"; },
        [&](size_t l, UiSlot s) { return languageKey(l) + "strings." + std::string(SLOT_KEYS[s]); },
        "language",
    };
    CheckTexts(package.settings, package.languages, keys, problems);
    CheckSettingLengths(package.settings, keys, problems);
    CheckProductName(package.settings[SETTING_PRODUCT_NAME], keys, problems, plan.warnings);
    CheckProduct(package, entries, problems);
    // One problem per line: InManifest gives each line a position of its own, and main prints each
    // with the program's name.
    if (!problems.empty()) {
        std::string all;
        for (const std::string& p : problems) all += (all.empty() ? "" : "\n") + p;
        throw Error(all);
    }
    return plan;
}

// "manifest:line:column: " for the node a message's key names, or for the nearest
// table around it when the key is missing; "manifest: " when the key is not in the file.
std::string Where(const toml::table& document, const std::string& sourceName, const std::string& line) {
    // The path is the text before the first ": ", cut again at the first space or parenthesis.
    // From "package.languages[1] (built-in "de") name: ..." remains "package.languages[1]". Text
    // that starts with no key finds nothing in the document and gets only the manifest's name.
    std::string path = line.substr(0, line.find(": "));
    path = path.substr(0, path.find_first_of(" ("));
    while (!path.empty()) {
        if (toml::node_view<const toml::node> node = document.at_path(path)) {
            const toml::source_position& at = node.node()->source().begin;
            if (at.line) return sourceName + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
        }
        // Drops one step from the end: a missing "file[2].source" becomes "file[2]" and, if that
        // is missing too, "file". When no separator is left, the path is emptied, which ends the
        // loop.
        size_t cut = path.find_last_of(".[");
        path.resize(cut == std::string::npos ? 0 : cut);
    }
    return sourceName + ": ";
}

std::string InManifest(const toml::table& document, const std::string& sourceName, const std::string& message) {
    // Works line by line, since a message may hold several problems in different places. An empty
    // message stays empty.
    std::string out, line;
    std::istringstream lines(message);
    while (std::getline(lines, line)) out += (out.empty() ? "" : "\n") + Where(document, sourceName, line) + line;
    return out;
}

// The line (from 1) on which byte `at` of text lies.
size_t LineOf(std::string_view text, size_t at) {
    return 1 + std::count(text.begin(), text.begin() + at, '\n');
}

}  // namespace

uint64_t FileTimeOf(const fs::path& path) {
    // stat follows links, so a link gives its target's time. Seconds and nanoseconds are both
    // passed on, since a FILETIME is finer than a second.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw Error("cannot read the time of " + path.string() + ": " + std::strerror(errno));
    return FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

int64_t ParseSourceDateEpoch(std::string_view value) {
    int64_t seconds = 0;
    // from_chars takes no leading blank or plus sign and stops at the first character that does
    // not fit. Comparing end with the end of the text refuses "12x", and the test for a negative
    // value refuses "-5", which parses.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 0)
        throw Error("SOURCE_DATE_EPOCH: \"" + std::string(value) +
                    "\" is not a number of seconds since 1970-01-01 (as `git log -1 --format=%ct` prints)");
    return seconds;
}

Bytes LicenseInCodePage(const std::string& raw, const CodePage& codePage, std::string* warning) {
    std::optional<std::string> utf8;
    // A byte-order mark decides the encoding before anything is guessed, and it is not part of the
    // text. A file that breaks the promise of its mark is refused and not tried as something else.
    if (raw.starts_with("\xEF\xBB\xBF")) {
        utf8 = raw.substr(3);
        if (!Utf8ToUtf16(*utf8)) throw Error("it starts with a UTF-8 byte-order mark but is not valid UTF-8");
    } else if (raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF")) {
        // The two bytes of the mark are skipped; the second argument is true when FE comes first,
        // which means big-endian units.
        utf8 = Utf16BytesToUtf8(std::string_view(raw).substr(2), raw[0] == '\xFE');
        if (!utf8) throw Error("it starts with a UTF-16 byte-order mark but is not valid UTF-16");
    } else if (Utf8ToUtf16(raw)) {
        utf8 = raw;  // plain ASCII is valid UTF-8 too, and stays as it is
    } else {
        // Nothing is converted on this path: the raw bytes are returned as they are, once a strict
        // decoding shows that the code page defines them all. The caller gets a warning, because a
        // wrong code page could pass this test with the wrong letters.
        if (!codePage.DecodeStrict(raw))
            throw Error("is neither UTF-8 nor UTF-16 (no byte-order mark), nor text in code page " +
                        std::to_string(codePage.number()) + ", which the license page would show it in");
        *warning = "is neither UTF-8 nor UTF-16 (no byte-order mark); its bytes are taken as code page " +
                   std::to_string(codePage.number()) + " text";
        return Bytes(raw.begin(), raw.end());
    }
    // The usual way out. The loop below runs only when something in the text has no place in the
    // code page, and serves the message alone.
    if (std::optional<std::string> ansi = codePage.Encode(*utf8)) return Bytes(ansi->begin(), ansi->end());
    // Name the first character the code page lacks.
    for (size_t at = 0; at < utf8->size();) {
        // The first byte tells the length of a UTF-8 sequence: 0xE2, which starts the euro sign,
        // gives 3. The text is valid UTF-8 by now, so each step lands on the start of a character.
        unsigned char lead = (*utf8)[at];
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        std::string character = utf8->substr(at, length);
        if (!codePage.Encode(character)) {
            std::u16string wide = *Utf8ToUtf16(character);
            // Two units are a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. A single unit is the code point itself.
            uint32_t code = wide.size() == 2 ? 0x10000 + ((wide[0] - 0xD800) << 10) + (wide[1] - 0xDC00) : wide[0];
            throw Error("line " + std::to_string(LineOf(*utf8, at)) + ": \"" + character + "\" (U+" +
                        Hex(code, 4).substr(2) + ") cannot be written in code page " +
                        std::to_string(codePage.number()) +
                        ", in which the license page shows the text (package.code_page)");
        }
        at += length;
    }
    // Reached if each character can be encoded alone but the text as a whole could not.
    throw Error("cannot be written in code page " + std::to_string(codePage.number()));
}

// The text need not come from a file: baseDir is where relative paths start, and sourceName
// appears only in messages.
BuildPlan ParseManifest(std::string_view text, const fs::path& baseDir, const std::string& sourceName,
                        const ManifestOptions& options) {
    toml::table document;
    try {
        document = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        const toml::source_position& at = e.source().begin;
        throw Error(sourceName + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                    std::string(e.description()));
    }
    // Declared outside the try so that document, which gives the positions, and the plan are both
    // at hand for the warnings after it.
    BuildPlan plan;
    try {
        plan = Plan(document, baseDir, options);
    } catch (const Error& e) {
        throw Error(InManifest(document, sourceName, e.what()));
    }
    // Warnings start with a key just as errors do, so they get their position by the same lookup.
    // This has to happen here, while the document still exists.
    for (std::string& warning : plan.warnings) warning = InManifest(document, sourceName, warning);
    return plan;
}

BuildPlan LoadManifest(const fs::path& manifest, const ManifestOptions& options) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) throw Error("cannot open the manifest " + manifest.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // The manifest's own folder is the base, so relative paths in it mean the same whatever folder
    // the command is run from.
    return ParseManifest(text.str(), manifest.parent_path(), manifest.string(), options);
}

}  // namespace marrowby
