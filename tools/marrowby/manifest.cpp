#include "manifest.h"

#include <algorithm>
#include <fstream>
#include <lzma.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <toml++/toml.h>

#include "error.h"
#include "filetime.h"
#include "names.h"
#include "text.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

const std::map<std::string, uint32_t> OS_NAMES = BitsByName(OS_BITS);
const std::map<std::string, uint32_t> ARCH_NAMES = BitsByName(HOST_ARCH_BITS);

std::string Indexed(std::string_view key, size_t index) {
    return std::string(key) + "[" + std::to_string(index) + "]";
}

std::string NameList(const std::map<std::string, uint32_t>& names) {
    std::string list;
    for (auto& [name, bit] : names) list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    return list;
}

// Typed access to one table of the manifest; every fault names the full key.
class Table {
  public:
    Table(const toml::table* table, std::string prefix) : table_(table), prefix_(std::move(prefix)) {}

    std::string Key(std::string_view key) const {
        return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
    }
    bool Has(std::string_view key) const { return table_ && table_->contains(key); }

    void AllowOnly(std::span<const std::string_view> keys) const {
        if (!table_) return;
        for (auto&& [key, node] : *table_)
            if (std::find(keys.begin(), keys.end(), key.str()) == keys.end())
                throw KeyError(Key(key.str()), "unknown key");
    }
    void AllowOnly(std::initializer_list<std::string_view> keys) const {
        AllowOnly(std::span<const std::string_view>(keys.begin(), keys.size()));
    }

    std::optional<std::string> String(std::string_view key) const {
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        if (!node->is_string()) throw KeyError(Key(key), "must be a string");
        return node->as_string()->get();
    }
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
            tables.emplace_back(table, Indexed(Key(key), i));
        }
        return tables;
    }

    // A mask given either as a list of names (key) or as a number (maskKey).
    std::optional<uint32_t> Mask(std::string_view key, std::string_view maskKey,
                                 const std::map<std::string, uint32_t>& names, uint32_t maxMask) const {
        if (Has(key) && Has(maskKey))
            throw KeyError(Key(key), "give either " + Key(key) + " or " + Key(maskKey) + ", not both");
        if (auto mask = Integer(maskKey, 0, maxMask)) return static_cast<uint32_t>(*mask);
        const toml::node* node = Get(key);
        if (!node) return std::nullopt;
        const toml::array* array = node->as_array();
        if (!array) throw KeyError(Key(key), "must be a list of names: " + NameList(names));
        // An empty list would mean "every", the same as no key at all: say which.
        if (array->empty()) throw KeyError(Key(key), "is empty; leave the key out to allow every one");
        uint32_t mask = 0;
        for (const toml::node& item : *array) {
            auto it = item.is_string() ? names.find(item.as_string()->get()) : names.end();
            if (it == names.end()) throw KeyError(Key(key), "names must be among " + NameList(names));
            mask |= it->second;
        }
        return mask;
    }

  private:
    const toml::node* Get(std::string_view key) const { return table_ ? table_->get(key) : nullptr; }

    const toml::table* table_;
    std::string prefix_;
};

std::u16string Wide(const std::string& utf8, const std::string& key) {
    std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
    if (!wide) throw KeyError(key, "is not valid UTF-8");
    return *wide;
}

// One entry as the manifest describes it, before its name is put in the code page.
struct Planned {
    std::u16string name;
    std::string key;  // where the name comes from, for messages
    uint32_t flags = 0;
    uint64_t lastWriteTime = 0;
    Content content;
    bool fromTree = false, overridden = false;
};

fs::path ExistingFile(const fs::path& base, const std::string& relative, const std::string& key) {
    fs::path path = base / relative;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw KeyError(key, path.string() + " is not a file");
    return path;
}

// Every regular file and every empty folder under root, sorted by name.
std::vector<Planned> ReadTree(const fs::path& root, const std::string& key) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) throw KeyError(key, root.string() + " is not a folder");
    struct Item {
        std::string name;  // UTF-8, backslashes
        fs::path path;
        bool directory;
    };
    std::vector<Item> items;
    auto it = fs::recursive_directory_iterator(root, ec);
    if (ec) throw KeyError(key, "cannot read " + root.string() + ": " + ec.message());
    for (const fs::directory_entry& entry : it) {
        std::string name;
        for (const fs::path& part : entry.path().lexically_relative(root)) {
            std::string component = part.string();
            if (component.find('\\') != std::string::npos)
                throw KeyError(key, "the name \"" + entry.path().string() +
                                        "\" holds a backslash, which would split it into folders on Windows");
            name += (name.empty() ? "" : "\\") + component;
        }
        if (entry.is_symlink(ec) && entry.is_directory(ec)) continue;  // folder links are not followed
        if (entry.is_regular_file(ec))
            items.push_back({name, entry.path(), false});
        else if (entry.is_directory(ec))
            items.push_back({name + "\\", entry.path(), true});
    }
    // Sorted, whatever lies inside a folder follows the folder's own name directly.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    std::vector<Planned> planned;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (item.directory && i + 1 < items.size() && items[i + 1].name.starts_with(item.name))
            continue;  // only empty folders need an entry of their own
        Planned p;
        p.key = key;
        p.name = Wide(item.name, key + " (" + item.path.string() + ")");
        p.fromTree = true;
        if (Problem problem = CheckRelativeName(p.name, item.directory)) throw KeyError(key, *problem);
        if (item.directory) {
            p.flags = FE_DIRECTORY_ONLY;
        } else {
            p.content = item.path;
            p.lastWriteTime = FileTimeOf(item.path);
        }
        planned.push_back(std::move(p));
    }
    std::sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) { return a.name < b.name; });
    return planned;
}

uint32_t EntryFlags(const Table& t, bool directoryOnly) {
    uint32_t flags = t.Mask("arch", "arch_mask", ARCH_NAMES, FE_ARCH_MASK).value_or(0);
    flags |= t.Mask("os", "os_mask", OS_NAMES, FE_OS_MASK >> FE_OS_SHIFT).value_or(0) << FE_OS_SHIFT;
    if (t.Bool("replace_in_use").value_or(false)) flags |= FE_REPLACE_IN_USE;
    if (directoryOnly) flags |= FE_DIRECTORY_ONLY;
    return flags;
}

void ReadFileTable(const Table& t, const fs::path& base, std::vector<Planned>& entries) {
    t.AllowOnly({"name", "source", "arch", "arch_mask", "os", "os_mask", "replace_in_use", "directory_only", "mtime"});
    std::optional<std::string> name = t.String("name");
    if (!name) throw KeyError(t.Key("name"), "is required");
    bool directoryOnly = t.Bool("directory_only").value_or(false);
    std::u16string wide = Wide(*name, t.Key("name"));
    if (directoryOnly && !wide.empty() && wide.back() != u'\\') wide += u'\\';  // the folder itself
    if (Problem p = CheckRelativeName(wide, directoryOnly)) throw KeyError(t.Key("name"), *p);

    std::optional<std::string> source = t.String("source");
    if (source && directoryOnly) throw KeyError(t.Key("source"), "a directory-only entry has no contents");
    std::optional<int64_t> mtime = t.Integer("mtime", 0, INT64_MAX);

    auto target = std::find_if(entries.begin(), entries.end(),
                               [&](const Planned& e) { return e.fromTree && !e.overridden && e.name == wide; });
    Planned fresh;
    Planned& entry = target != entries.end() ? *target : fresh;
    if (target == entries.end() && !source && !directoryOnly)
        throw KeyError(t.Key("source"), "is required: \"" + *name + "\" is not in the files tree");
    entry.name = wide;
    entry.key = t.Key("name");
    entry.overridden = true;
    entry.flags = EntryFlags(t, directoryOnly);
    if (directoryOnly) {
        entry.content = std::monostate{};
        entry.lastWriteTime = 0;
    }
    if (source) {
        fs::path path = ExistingFile(base, *source, t.Key("source"));
        entry.content = path;
        entry.lastWriteTime = FileTimeOf(path);
    }
    if (mtime) entry.lastWriteTime = static_cast<uint64_t>(*mtime);
    if (&entry == &fresh) entries.push_back(std::move(fresh));
}

// The license travels as entry 0. Without install_as it gets the architecture bit
// that matches no host: the license page shows it, the extraction skips it.
std::optional<Planned> ReadLicense(const Table& t, const fs::path& base) {
    if (!t.Has("file") && !t.Has("install_as")) {
        t.AllowOnly({});
        return std::nullopt;
    }
    t.AllowOnly({"file", "install_as"});
    std::optional<std::string> file = t.String("file");
    if (!file) throw KeyError(t.Key("file"), "is required");
    Planned license;
    license.content = ExistingFile(base, *file, t.Key("file"));
    license.lastWriteTime = FileTimeOf(std::get<fs::path>(license.content));
    if (std::optional<std::string> installAs = t.String("install_as")) {
        license.key = t.Key("install_as");
        license.name = Wide(*installAs, license.key);
    } else {
        license.key = t.Key("file");
        license.name = Wide(fs::path(*file).filename().string(), license.key);
        license.flags = ARCH_NONE;
    }
    if (Problem p = CheckRelativeName(license.name, false)) throw KeyError(license.key, *p);
    return license;
}

std::vector<LanguageTexts> ReadLanguages(const Table& root) {
    std::vector<LanguageTexts> languages;
    for (const Table& t : root.Tables("language")) {
        t.AllowOnly({"langid", "name", "strings"});
        std::optional<int64_t> langId = t.Integer("langid", 0, 0xFFFF);
        if (!langId) throw KeyError(t.Key("langid"), "is required");
        LanguageTexts language;
        language.langId = static_cast<uint16_t>(*langId);
        language.name = Wide(t.String("name").value_or(""), t.Key("name"));
        language.strings = BuiltInEnglish();
        Table strings = t.Sub("strings");
        for (std::string_view key : SLOT_KEYS)
            if (std::optional<std::string> text = strings.String(key))
                language.strings[*SlotByKey(key)] = Wide(*text, strings.Key(key));
        strings.AllowOnly(SLOT_KEYS);
        languages.push_back(std::move(language));
    }
    if (languages.empty()) languages.push_back({ENGLISH_LANGID, std::u16string(ENGLISH_NAME), BuiltInEnglish()});
    return languages;
}

BuildPlan Plan(const toml::table& document, const fs::path& base) {
    Table root(&document, "");
    root.AllowOnly({"product", "package", "compression", "license", "files", "file", "language"});
    BuildPlan plan;
    PackageSpec& package = plan.package;

    Table product = root.Sub("product");
    product.AllowOnly(SETTING_KEYS);
    for (uint32_t s = 0; s < SETTING_COUNT; ++s)
        package.settings[s] = Wide(product.String(SETTING_KEYS[s]).value_or(""), product.Key(SETTING_KEYS[s]));

    Table packageTable = root.Sub("package");
    packageTable.AllowOnly({"os", "os_mask", "registry_64bit", "code_page"});
    package.osMask = static_cast<uint16_t>(packageTable.Mask("os", "os_mask", OS_NAMES, 0xFFFF).value_or(0));
    if (packageTable.Bool("registry_64bit").value_or(false)) package.flags |= BH_64BIT_REGISTRY;
    plan.codePage = static_cast<uint32_t>(packageTable.Integer("code_page", 1, 65535).value_or(1252));
    std::optional<CodePage> codePage;
    try {
        codePage.emplace(plan.codePage);
    } catch (const Error& e) {
        throw KeyError(packageTable.Key("code_page"), e.what());
    }

    Table compression = root.Sub("compression");
    compression.AllowOnly({"lc", "lp", "pb", "dictionary_mib"});
    plan.lzma.lc = static_cast<uint32_t>(compression.Integer("lc", 0, 8).value_or(3));
    plan.lzma.lp = static_cast<uint32_t>(compression.Integer("lp", 0, 4).value_or(0));
    plan.lzma.pb = static_cast<uint32_t>(compression.Integer("pb", 0, 4).value_or(2));
    if (plan.lzma.lc + plan.lzma.lp > LZMA_LCLP_MAX)
        throw KeyError(compression.Key("lc"), "lc + lp is " + std::to_string(plan.lzma.lc + plan.lzma.lp) +
                                                  "; the stub's decoder, like liblzma, accepts at most " +
                                                  std::to_string(LZMA_LCLP_MAX));
    plan.lzma.dictionaryCap = static_cast<uint32_t>(
        compression.Integer("dictionary_mib", 1, DICTIONARY_CAP_MAX_MIB).value_or(DICTIONARY_CAP_DEFAULT_MIB) << 20);

    std::vector<Planned> entries;
    Table files = root.Sub("files");
    files.AllowOnly({"source"});
    if (std::optional<std::string> source = files.String("source"))
        entries = ReadTree(base / *source, files.Key("source"));
    for (const Table& file : root.Tables("file")) ReadFileTable(file, base, entries);

    if (std::optional<Planned> license = ReadLicense(root.Sub("license"), base)) {
        if (license->flags != ARCH_NONE)
            for (const Planned& other : entries)
                if (other.name == license->name)
                    throw KeyError(license->key, "\"" + Utf16ToUtf8(license->name) + "\" is also packaged by " +
                                                     other.key + "; name one of them differently");
        entries.insert(entries.begin(), std::move(*license));
        package.licenseIndex = 0;
    }

    for (Planned& entry : entries) {
        std::optional<std::string> ansi = codePage->Encode(Utf16ToUtf8(entry.name));
        if (!ansi)
            throw KeyError(entry.key, "\"" + Utf16ToUtf8(entry.name) + "\" cannot be written in code page " +
                                          std::to_string(plan.codePage) + " (package.code_page)");
        package.entries.push_back({*ansi, entry.flags, entry.lastWriteTime, std::move(entry.content)});
    }

    package.languages = ReadLanguages(root);
    std::vector<std::string> problems;
    TextKeys keys{
        [&](Setting s) { return product.Key(SETTING_KEYS[s]); },
        [](size_t l) { return Indexed("language", l) + ".name"; },
        [](size_t l, UiSlot s) { return Indexed("language", l) + ".strings." + std::string(SLOT_KEYS[s]); },
        "language",
    };
    CheckTexts(package.settings, package.languages, keys, problems);
    if (!problems.empty()) {
        std::string all;
        for (const std::string& p : problems) all += (all.empty() ? "" : "\n") + p;
        throw Error(all);
    }
    return plan;
}

// Puts the manifest's name in front of every line of a message.
Error InManifest(const std::string& sourceName, const std::string& message) {
    std::string out, line;
    std::istringstream lines(message);
    while (std::getline(lines, line)) out += (out.empty() ? "" : "\n") + sourceName + ": " + line;
    return Error(out);
}

}  // namespace

uint64_t FileTimeOf(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw Error("cannot read the time of " + path.string());
    return FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

BuildPlan ParseManifest(std::string_view text, const fs::path& baseDir, const std::string& sourceName) {
    toml::table document;
    try {
        document = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        const toml::source_position& at = e.source().begin;
        throw Error(sourceName + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                    std::string(e.description()));
    }
    try {
        return Plan(document, baseDir);
    } catch (const Error& e) {
        throw InManifest(sourceName, e.what());
    }
}

BuildPlan LoadManifest(const fs::path& manifest) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) throw Error("cannot open the manifest " + manifest.string());
    std::ostringstream text;
    text << in.rdbuf();
    return ParseManifest(text.str(), manifest.parent_path(), manifest.string());
}

}  // namespace marrowby
