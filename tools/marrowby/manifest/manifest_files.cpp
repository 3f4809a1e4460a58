// The files the manifest names, read from its folder: the tree, the [[file]] entries,
// icon and license.
#include "manifest/manifest_files.h"

#include <algorithm>

#include "manifest/destination.h"
#include "base/error.h"
#include "os/file_io.h"
#include "os/filetime.h"
#include "manifest/manifest.h"
#include "base/names.h"
#include "os/platform.h"
#include "os/text.h"

namespace marrowby::manifest {
namespace fs = std::filesystem;
namespace {

// The part of path below root, where the directory iterator found path: by the text,
// since lexically_relative gives nothing for a \\?\ root on Windows.
fs::path BelowRoot(const fs::path& path, const fs::path& root) {
    // With root "tree", the path "tree/a/b.txt" matches up to index 4, the loop steps over the "/"
    // and "a/b.txt" is returned.
    const fs::path::string_type &text = path.native(), &start = root.native();
    if (!text.starts_with(start)) return path.lexically_relative(root);
    // The path text of one character has a root directory only if it is a separator, so the loop
    // knows each platform's own separators. A root already written with one at its end skips
    // nothing.
    size_t at = start.size();
    while (at < text.size() && fs::path(text.substr(at, 1)).has_root_directory()) ++at;  // the separator
    return fs::path(text.substr(at));
}

// arch/arch_mask, os/os_mask, replace_in_use and directory_only as entry flags.
uint32_t EntryFlags(const Table& table, bool directoryOnly) {
    uint32_t flags = table.Mask("arch", "arch_mask", ArchNames(), FE_ARCH_MASK).value_or(0);
    // The limit is shifted down because the mask is read in its unshifted form; it moves to its
    // place among the flags only after the check below.
    uint32_t os = table.Mask("os", "os_mask", OsNames(), FE_OS_MASK >> FE_OS_SHIFT).value_or(0);
    // A mask of 0, written or left out, passes. Refused is a mask that has bits set, none of them
    // in OS_ALL.
    if (os && !(os & OS_ALL))
        throw KeyError(table.Key(table.Has("os") ? "os" : "os_mask"),
                       Hex(os, 4) + " selects no Windows version; the entry would install on none");
    flags |= os << FE_OS_SHIFT;
    if (table.Bool("replace_in_use").value_or(false)) flags |= FE_REPLACE_IN_USE;
    if (directoryOnly) flags |= FE_DIRECTORY_ONLY;
    return flags;
}

// A file the manifest names, whole; a failed read names the key.
Bytes ReadInput(const fs::path& path, const std::string& key) {
    // The read's own error does not know which manifest key named the file, so it is thrown again
    // with the key and the same text.
    try {
        return ReadWholeFile(path);
    } catch (const Error& e) {
        throw KeyError(key, e.what());
    }
}

// A file or an empty folder of a [files] tree that the file set wants.
struct TreeItem {
    // Relative to the root; a folder's name ends in a backslash, a file's does not.
    std::string name;  // UTF-8, backslashes
    // As the walk found it, links unresolved; ReadTree takes it as the entry's contents and reads
    // the file's time from it.
    fs::path path;
    bool directory;
};

// A link to a folder that holds the link, directly or through other links: followed,
// the walk would never end. walked: the real folders from the root down to the link's.
void RefuseFolderLinkLoop(const fs::path& link, const fs::path& target, const std::vector<fs::path>& walked,
                          const std::string& key) {
    for (const fs::path& folder : walked) {
        // Compared folder by folder, not by characters: the target /src/app is a beginning of the
        // walked /src/app/lib and is refused, while /src/ap is not. A target equal to a walked
        // folder counts too.
        auto [end, rest] = std::mismatch(target.begin(), target.end(), folder.begin(), folder.end());
        if (end == target.end())
            throw KeyError(key, Utf8(link) + " is a link to " + Utf8(target) +
                                    ", a folder that holds the link: following it would never end; remove the link "
                                    "or leave it out with files.exclude");
    }
}

// The regular files and empty folders below root that the file set wants, in the
// order the walk finds them. Links to files and folders are followed, a link to a
// folder that holds it is refused; what is neither a file nor a folder is named in a
// warning. folders receives each linked folder, whose changes a rebuild must see too.
std::vector<TreeItem> ListTree(const fs::path& root, const std::string& key, FileSet& fileSet,
                               std::vector<std::string>& warnings, std::vector<fs::path>& folders) {
    std::error_code ec;
    std::vector<TreeItem> items;
    auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, ec);
    if (ec) throw KeyError(key, "cannot read " + Utf8(root) + ": " + ec.message());
    // Loops are found by comparing real folders, so the root is resolved as well; otherwise a link
    // back to a root that was itself reached through a link would not match.
    std::vector<fs::path> walked{fs::weakly_canonical(root, ec)};  // the real folder at each depth
    std::error_code walkError;
    for (auto end = fs::end(it); it != end; it.increment(walkError)) {
        if (walkError) throw KeyError(key, "cannot read below " + Utf8(root) + ": " + walkError.message());
        const fs::directory_entry& entry = *it;
        // An entry at depth d lies in the folders walked[0] to walked[d]; whatever is behind them
        // belongs to a branch the walk has left. After root/a/b, the entry root/c has depth 0 and
        // cuts the list back to the root. A link to a folder on a finished branch is therefore no
        // loop.
        walked.resize(static_cast<size_t>(it.depth()) + 1);
        std::string name, slashed;
        // Two spellings of one relative name are built: doc\a.txt is what the package stores,
        // doc/a.txt is what the file set's patterns are matched against.
        for (const fs::path& part : BelowRoot(entry.path(), root)) {
            std::string component = Utf8(part);
            if (component.find('\\') != std::string::npos)
                throw KeyError(key, "the name \"" + Utf8(entry.path()) +
                                        "\" holds a backslash, which would split it into folders on Windows");
            name += (name.empty() ? "" : "\\") + component;
            slashed += (slashed.empty() ? "" : "/") + component;
        }
        // This follows links, so a link to a folder counts as a folder here and is told apart by
        // is_symlink below.
        bool directory = entry.is_directory(ec);
        if (directory) {
            fs::path real = fs::canonical(entry.path(), ec);
            if (entry.is_symlink(ec)) {
                // This must come before the iterator is incremented, which is when it would enter
                // the linked folder.
                RefuseFolderLinkLoop(entry.path(), real, walked, key);
                folders.push_back(real);
            }
            // Lands at index depth + 1, where the entries inside this folder look for it. If the
            // walk does not enter the folder, the next resize drops it again.
            walked.push_back(real);
        }
        if (!directory && !entry.is_regular_file(ec)) {
            // Only a name the file set wants is worth a warning; a link whose target is missing
            // also ends up here.
            if (fileSet.Wants(slashed, false))
                warnings.push_back(key + ": " + Utf8(entry.path()) + " is left out: it is " +
                                   UnpackableKind(entry.path()));
            continue;
        }
        // Emptiness is judged on the disk, before the file set is asked: a folder whose files are
        // all excluded gets no entry.
        if (directory && !fs::is_empty(entry.path(), ec)) continue;  // only empty folders need an entry
        if (!fileSet.Wants(slashed, directory)) continue;
        // The trailing backslash is what lets a directory-only [[file]], whose name is given one
        // too, find this entry.
        items.push_back({directory ? name + "\\" : name, entry.path(), directory});
    }
    return items;
}

}  // namespace

fs::path FileReader::ExistingFile(const std::string& relative, const std::string& key) {
    fs::path path = Resolve(base_, PathFromUtf8(relative));
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // Asked before ec, since a missing file can set ec as well and would then be reported as
    // unreadable.
    if (status.type() == fs::file_type::not_found) throw KeyError(key, Utf8(path) + " does not exist");
    if (ec) throw KeyError(key, "cannot read " + Utf8(path) + ": " + ec.message());
    if (status.type() == fs::file_type::directory) throw KeyError(key, Utf8(path) + " is a folder, not a file");
    if (status.type() != fs::file_type::regular) throw KeyError(key, Utf8(path) + " is not a regular file");
    // Noted here, once every check has passed, so that the icon, the license and a [[file]] source
    // need not do it themselves.
    plan_.inputs.push_back(path);
    return path;
}

std::vector<Planned> FileReader::ReadTree(const fs::path& root, const std::string& key, FileSet& fileSet) {
    std::error_code ec;
    if (!fs::exists(root, ec)) throw KeyError(key, Utf8(root) + " does not exist");
    if (!fs::is_directory(root, ec)) throw KeyError(key, Utf8(root) + " is a file, not a folder");
    // The root is noted here; ListTree appends the linked folders to the same list, because their
    // real places may lie outside the root.
    plan_.inputFolders.push_back(root);
    std::vector<Planned> planned;
    std::vector<std::string> badNames;  // every one, not only the first
    for (const TreeItem& item : ListTree(root, key, fileSet, plan_.warnings, plan_.inputFolders)) {
        Planned p;
        p.key = key;
        std::optional<std::u16string> wide = Utf8ToUtf16(item.name);
        if (!wide) throw KeyError(key, "the name of " + Utf8(item.path) + " is not valid UTF-8");
        p.name = *wide;
        // ReadFileTable changes only entries with this mark, and WarnAboutNarrowedTreeEntries
        // looks only at them.
        p.fromTree = true;
        Problem problem = CheckRelativeName(p.name, item.directory);
        // The length is checked only for a name that is otherwise valid, so each bad name gives
        // one message.
        if (!problem) problem = CheckEntryNameLength(p.name);
        if (problem) {
            badNames.push_back(*problem);
            continue;
        }
        if (item.directory) {
            p.flags = FE_DIRECTORY_ONLY;
        } else {
            // Only the path is kept; the contents are not read here.
            p.content = item.path;
            p.lastWriteTime = FileTimeOf(item.path);
            p.timeFromFile = true;
            plan_.inputs.push_back(item.path);
        }
        planned.push_back(std::move(p));
    }
    if (!badNames.empty()) {
        // The walk's order is up to the file system; sorted, the same tree gives the same message.
        std::sort(badNames.begin(), badNames.end());
        std::string all;
        // The first name gets its key from the KeyError; the later ones start lines of their own
        // and need the key written before them.
        for (const std::string& b : badNames) all += (all.empty() ? "" : "\n" + key + ": ") + b;
        throw KeyError(key, all);
    }
    // Compared by UTF-16 code units, so "B" comes before "a". This makes the entries' order
    // independent of the walk's.
    std::sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) { return a.name < b.name; });
    return planned;
}

void FileReader::ReadFiles(const Table& files, std::vector<Planned>& entries) {
    files.AllowOnly({"source", "include", "exclude"});
    // The patterns all go in before the tree is read, as ListTree asks the set about each name
    // while it walks.
    FileSet fileSet;
    if (auto include = files.Strings("include", "leave the key out to take every file"))
        for (size_t i = 0; i < include->size(); ++i) fileSet.Include((*include)[i], Indexed(files.Key("include"), i));
    if (auto exclude = files.Strings("exclude", "leave the key out to leave nothing out"))
        for (size_t i = 0; i < exclude->size(); ++i) fileSet.Exclude((*exclude)[i], Indexed(files.Key("exclude"), i));
    std::optional<std::string> source = files.String("source");
    if (!source) {
        if (files.Has("include") || files.Has("exclude"))
            throw KeyError(files.Key("source"), "is required: include and exclude choose among its files");
        return;
    }
    const fs::path folder = Resolve(base_, PathFromUtf8(*source));
    // This replaces what entries held, so the [files] table has to be read before any [[file]]
    // table adds to them or changes them.
    entries = ReadTree(folder, files.Key("source"), fileSet);
    for (const std::string& key : fileSet.Unused()) {
        std::string message = key + ": matches no file below " + Utf8(folder);
        plan_.warnings.push_back(message);
        // An exclude pattern without a match takes nothing away, so it cannot explain a package
        // without files; only the include keys, such as files.include[0], are remembered.
        if (key.starts_with(files.Key("include"))) unmatchedIncludes_.push_back(message);
    }
}

void WarnAboutNarrowedTreeEntries(const std::vector<Planned>& entries, std::vector<std::string>& warnings) {
    constexpr uint32_t HOST_ARCHS = ARCH_X86 | ARCH_X64 | ARCH_ARM64;
    for (const Planned& entry : entries) {
        // Architectures are only lost where a [[file]] took over a tree entry. One that asks for
        // ARCH_NONE is meant for no host and is passed over.
        if (!entry.fromTree || !entry.overridden || (entry.flags & FE_ARCH_MASK) == ARCH_NONE) continue;
        uint32_t lost = HOST_ARCHS & ~(NormalisedEntryFlags(entry.flags) & FE_ARCH_MASK);
        // Further entries of the same name give architectures back. If the entry covers x64 alone,
        // x86 and ARM64 are lost at first; a second entry for ARM64 leaves only x86 to warn about.
        for (const Planned& other : entries)
            if (&other != &entry && SameFileName(other.name, entry.name))
                lost &= ~(NormalisedEntryFlags(other.flags) & FE_ARCH_MASK);
        if (!lost) continue;
        std::string names;
        for (const NamedBit& bit : HOST_ARCH_BITS)
            if (lost & bit.bit) names += (names.empty() ? "\"" : ", \"") + std::string(bit.name) + "\"";
        std::string name = Utf16ToUtf8(entry.name);
        warnings.push_back(entry.key + ": \"" + name +
                           "\" replaces the files tree's entry of that name for every "
                           "architecture, so " +
                           names + " hosts get no \"" + name +
                           "\"; to keep the tree's file for them, add a second [[file]] of that name with arch = [" +
                           names + "] and source naming the tree's file");
    }
}

void FileReader::ReadFileTable(const Table& table, std::vector<Planned>& entries) {
    table.AllowOnly(
        {"name", "source", "arch", "arch_mask", "os", "os_mask", "replace_in_use", "directory_only", "mtime"});
    std::optional<std::string> name = table.String("name");
    if (!name) {
        // A name of the wrong type is logged already; the table is read no further.
        FaultLog* log = FaultLog::Current();
        if (!log || !log->Faulted(table.Key("name"))) Fault(table.Key("name"), "is required");
        return;
    }
    bool directoryOnly = table.Bool("directory_only").value_or(false);
    std::u16string wide = Wide(*name, table.Key("name"));
    // "data" becomes "data\", the form ListTree gives an empty folder, so the two can match. An
    // empty name has no last character to look at and goes to the check as it is.
    if (directoryOnly && !wide.empty() && wide.back() != u'\\') wide += u'\\';  // the folder itself
    if (Problem p = CheckRelativeName(wide, directoryOnly)) throw KeyError(table.Key("name"), *p);
    if (Problem p = CheckEntryNameLength(wide)) throw KeyError(table.Key("name"), *p);

    std::optional<std::string> source = table.String("source");
    if (source && directoryOnly) throw KeyError(table.Key("source"), "a directory-only entry has no contents");
    // The lower bound of 0 is what lets the value be cast to unsigned further down without
    // changing.
    std::optional<int64_t> mtime = table.Integer("mtime", 0, INT64_MAX);

    // A tree entry can be taken over once. A second [[file]] of the same name finds it overridden
    // and adds an entry beside it, which is how one name gets different files for different
    // architectures.
    auto target = std::find_if(entries.begin(), entries.end(), [&](const Planned& e) {
        return e.fromTree && !e.overridden && SameFileName(e.name, wide);
    });
    Planned fresh;
    // May refer to an element of entries, so nothing may be added to the vector while this is in
    // use; the one push_back below happens only when it refers to fresh.
    Planned& entry = target != entries.end() ? *target : fresh;
    // A matching tree entry supplies contents and time, so a table with just a name and arch is
    // enough there. A new file has nowhere else to take them from.
    if (target == entries.end() && !source && !directoryOnly)
        throw KeyError(table.Key("source"), "is required: \"" + *name + "\" is not in the files tree");
    entry.name = wide;
    entry.key = table.Key("name");
    entry.overridden = true;
    // Replaces the tree entry's flags as a whole; nothing is merged.
    entry.flags = EntryFlags(table, directoryOnly);
    if (directoryOnly) {
        entry.content = std::monostate{};
        entry.lastWriteTime = 0;
        entry.timeFromFile = false;
    }
    if (source) {
        fs::path path = ExistingFile(*source, table.Key("source"));
        entry.content = path;
        entry.lastWriteTime = FileTimeOf(path);
        entry.timeFromFile = true;
    }
    // Comes last so that a written time wins over the one of the source or the tree's file. It is
    // stored unconverted, and clearing timeFromFile marks it as the manifest's own, which
    // SOURCE_DATE_EPOCH leaves alone.
    if (mtime) {
        entry.lastWriteTime = static_cast<uint64_t>(*mtime);
        entry.timeFromFile = false;
    }
    if (&entry == &fresh) entries.push_back(std::move(fresh));
}

std::vector<IconImage> FileReader::ReadIcon(const std::string& relative, const std::string& key) {
    fs::path path = ExistingFile(relative, key);
    // Read outside the try block, since a failed read already carries the key; the handler below
    // is for a file that was read but is no valid icon.
    Bytes raw = ReadInput(path, key);
    try {
        return ParseIco(raw);
    } catch (const Error& e) {
        throw KeyError(key, Utf8(path) + " " + e.what());
    }
}

std::optional<Planned> FileReader::ReadLicense(const Table& table, const CodePage& codePage) {
    if (!table.Has("file") && !table.Has("install_as")) {
        // A table with neither key means no license, but a misspelt key in it must still be
        // refused rather than ignored.
        table.AllowOnly({});
        return std::nullopt;
    }
    table.AllowOnly({"file", "install_as"});
    std::optional<std::string> file = table.String("file");
    if (!file) throw KeyError(table.Key("file"), "is required");
    Planned license;
    fs::path path = ExistingFile(*file, table.Key("file"));
    Bytes bytes = ReadInput(path, table.Key("file"));
    std::string raw(bytes.begin(), bytes.end());
    std::string warning;
    try {
        // The license is held as converted bytes, not as a path like the other files, because the
        // package gets the text in its code page and not the file as it is on disk.
        license.content = LicenseInCodePage(raw, codePage, &warning);
    } catch (const Error& e) {
        throw KeyError(table.Key("file"), Utf8(path) + ": " + e.what());
    }
    if (!warning.empty()) plan_.warnings.push_back(table.Key("file") + ": " + Utf8(path) + ": " + warning);
    // An empty text view under a box to tick: nothing to accept.
    if (std::get<Bytes>(license.content).empty())
        throw KeyError(table.Key("file"), Utf8(path) + " is empty; give the license text, or leave [license] out");
    license.lastWriteTime = FileTimeOf(path);
    license.timeFromFile = true;
    // The key chosen here is the one a bad name is reported under: install_as if the manifest
    // wrote the name, file if it was derived.
    if (std::optional<std::string> installAs = table.String("install_as")) {
        license.key = table.Key("install_as");
        license.name = Wide(*installAs, license.key);
    } else {
        license.key = table.Key("file");
        // Only the last part of the path is used: "docs/eula.txt" gives "eula.txt".
        license.name = Wide(Utf8(PathFromUtf8(*file).filename()), license.key);
        license.flags = ARCH_NONE;
    }
    // Checked for both cases, as a name taken from the source file may also be one that Windows
    // does not allow.
    if (Problem p = CheckRelativeFileName(license.name)) throw KeyError(license.key, *p);
    return license;
}

}  // namespace marrowby::manifest
