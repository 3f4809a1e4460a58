// The manifest's tables read in order into the plan: product, install, shortcuts,
// uninstall, package, version.
#include "manifest/manifest.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <lzma.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "manifest/destination.h"
#include "base/error.h"
#include "os/file_io.h"
#include "os/filetime.h"
#include "manifest/manifest_files.h"
#include "manifest/manifest_languages.h"
#include "manifest/manifest_names.h"
#include "manifest/manifest_table.h"
#include "manifest/text_fit.h"
#include "base/names.h"
#include "os/platform.h"
#include "os/text.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {
using namespace manifest;

// The settings the installer copies into buffers of its own, and how many UTF-16 units
// fit. A longer text would be dropped or cut at run time.
void CheckSettingLengths(const std::array<std::u16string, SETTING_COUNT>& settings, const TextKeys& keys,
                         std::vector<std::string>& problems) {
    auto check = [&](Setting s, size_t max, const std::string& why) {
        if (settings[s].size() > max)
            problems.push_back(keys.setting(s) + ": is " + std::to_string(settings[s].size()) +
                               " UTF-16 units long; at most " + std::to_string(max) + " fit " + why);
    };
    check(SETTING_PRODUCT_VERSION, PREVIOUS_VERSION_ROOM - 1,
          "the version an update reads back (a longer one makes every update a fresh install)");
    // Below the shortest destination, "C:\\".
    check(SETTING_MAIN_EXE, PATH_ROOM - 4, "a path below the shortest destination folder (C:\\)");
    check(SETTING_DEFAULT_DIR, PATH_ROOM - 1, "the destination folder");
    check(SETTING_LAUNCH_COMMAND, LAUNCH_FILE_ROOM - 1, "the command the installer starts");
    // The uninstall command: the quoted program below the shortest destination, a space,
    // the arguments.
    const std::u16string& main = settings[SETTING_MAIN_EXE];
    size_t program = 2 + 3 + (main.empty() ? settings[SETTING_PRODUCT_NAME].size() + 4 : main.size());
    if (program + 1 < COMMAND_ROOM - 1)
        check(SETTING_UNINSTALL_ARGS, COMMAND_ROOM - 1 - program - 1,
              "the uninstall command with the main program below the shortest destination folder");
}

// The product name names the uninstall key and the default folder.
void CheckProductName(const std::u16string& name, const TextKeys& keys, std::vector<std::string>& problems,
                      std::vector<std::string>& warnings) {
    const std::string key = keys.setting(SETTING_PRODUCT_NAME);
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
    if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; }))
        warnings.push_back(key +
                           ": holds characters above U+00FF; the uninstall key keeps only the low byte of each "
                           "(a zero byte or a backslash becomes \"_\"), so it becomes HKLM\\" +
                           UninstallKeyShown(name));
}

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
        if (*level == "fast")
            lzma.preset = PRESET_FAST;
        else if (*level == "max")
            lzma.preset = PRESET_MAX;
        else if (*level != "normal")
            throw KeyError(compression.Key("level"), "must be \"fast\", \"normal\" or \"max\"");
    }
    lzma.lc = static_cast<uint32_t>(compression.Integer("lc", 0, 8).value_or(3));
    lzma.lp = static_cast<uint32_t>(compression.Integer("lp", 0, 4).value_or(0));
    lzma.pb = static_cast<uint32_t>(compression.Integer("pb", 0, 4).value_or(2));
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
VersionFields ReadVersion(const Table& table, const Table& product, std::vector<std::string>& warnings) {
    table.AllowOnly({"company", "description", "file_version", "product_version", "copyright", "product_name",
                     "original_filename"});
    std::string name = product.String("name").value_or(""), version = product.String("version").value_or("");
    VersionFields f;
    f.company = table.String("company").value_or(product.String("publisher").value_or(""));
    f.productName = table.String("product_name").value_or(name);
    f.description = table.String("description").value_or(name.empty() ? "Setup" : name + " Setup");
    f.copyright = table.String("copyright").value_or("");
    f.originalFilename = table.String("original_filename").value_or("");
    auto number = [&](const char* key, std::string& text) {
        std::optional<std::string> given = table.String(key);
        text = given.value_or(version);
        std::optional<std::array<uint16_t, 4>> parts = NumericVersion(text);
        if (parts) return *parts;
        std::string problem = "\"" + text +
                              "\" does not start with a version number (up to four parts of 0..65535, "
                              "as in \"2.1.0-beta3\")";
        if (given) throw KeyError(table.Key(key), problem);
        if (!text.empty())
            warnings.push_back(product.Key("version") + ": " + problem + "; the version block's " + key +
                               " is 0.0.0.0 (set " + table.Key(key) + " to change it)");
        return std::array<uint16_t, 4>{};
    };
    f.fileNumber = number("file_version", f.fileVersion);
    f.productNumber = number("product_version", f.productVersion);
    return f;
}

// The folder the wizard proposes: default_dir must be one the wizard accepts, and each
// entry should fit under it (the user may still pick a shorter folder).
void CheckDestination(const PackageSpec& package, const std::vector<Planned>& entries, const TextKeys& keys,
                      std::vector<std::string>& problems, std::vector<std::string>& warnings) {
    const std::u16string& defaultDir = package.settings[SETTING_DEFAULT_DIR];
    if (std::optional<std::string> p = CheckDefaultDir(defaultDir)) {
        problems.push_back(keys.setting(SETTING_DEFAULT_DIR) + ": " + *p);
        return;
    }
    if (std::optional<std::string> w = ProgramFilesWarning(defaultDir, package.flags & BH_64BIT_REGISTRY))
        warnings.push_back(keys.setting(SETTING_DEFAULT_DIR) + ": " + *w);
    std::optional<std::u16string> destination = DefaultDestination(package.settings, package.flags & BH_64BIT_REGISTRY);
    if (!destination) return;
    for (const Planned& entry : entries) {
        if ((entry.flags & FE_ARCH_MASK) == ARCH_NONE) continue;  // the license, never installed
        if (std::optional<std::string> w = DestinationFitWarning(entry.name, *destination))
            warnings.push_back(entry.key + ": " + *w);
    }
}

// A package must install something, and the program its shortcuts, Finish and the
// uninstall entry start must be among what it installs, unless launch_command says
// what to start instead.
void CheckProduct(const PackageSpec& package, const std::vector<Planned>& entries,
                  const std::vector<std::string>& unmatchedIncludes, std::vector<std::string>& problems) {
    if (std::none_of(entries.begin(), entries.end(), InstallsAFile)) {
        for (const std::string& include : unmatchedIncludes)
            problems.push_back(include + ", so the package installs no files");
        if (unmatchedIncludes.empty())
            problems.push_back("files: the package installs no files; give [files] source or [[file]] entries");
        return;
    }
    if (!package.settings[SETTING_LAUNCH_COMMAND].empty()) return;
    bool given = !package.settings[SETTING_MAIN_EXE].empty();
    // Without a name there is no default to look for; the missing name is refused already.
    if (!given && package.settings[SETTING_PRODUCT_NAME].empty()) return;
    // A main_exe that is no name has been refused already, once.
    if (given && CheckRelativeFileName(package.settings[SETTING_MAIN_EXE])) return;
    std::u16string main = given ? package.settings[SETTING_MAIN_EXE] : package.settings[SETTING_PRODUCT_NAME] + u".exe";
    for (const Planned& entry : entries)
        if (InstallsAFile(entry) && SameFileName(entry.name, main)) return;
    problems.push_back(given ? "product.main_exe: \"" + Utf16ToUtf8(main) +
                                   "\" is installed by no entry; package it, or set product.launch_command"
                             : "product.main_exe: is not set, and its default \"" + Utf16ToUtf8(main) +
                                   "\" (name + \".exe\") is installed by no entry; name the program that is");
}

// [product] and [version]: the settings, the icon and the version block.
void ReadProduct(const Table& product, const Table& version, FileReader& files, BuildPlan& plan) {
    std::vector<std::string_view> productKeys(SETTING_KEYS.begin(), SETTING_KEYS.end());
    productKeys.push_back("icon");
    product.AllowOnly(productKeys);
    for (uint32_t s = 0; s < SETTING_COUNT; ++s)
        plan.package.settings[s] = Wide(product.String(SETTING_KEYS[s]).value_or(""), product.Key(SETTING_KEYS[s]));
    if (std::optional<std::string> icon = product.String("icon"))
        plan.stamp.icon = files.ReadIcon(*icon, product.Key("icon"));
    plan.stamp.version = ReadVersion(version, product, plan.warnings);
}

// [package] but its languages: the Windows versions, the registry view, the code page;
// returns the code page names and the license are written in.
std::unique_ptr<CodePage> ReadPackage(const Table& packageTable, BuildPlan& plan) {
    PackageSpec& package = plan.package;
    packageTable.AllowOnly({"os", "os_mask", "registry_64bit", "code_page", "languages"});
    package.osMask = static_cast<uint16_t>(packageTable.Mask("os", "os_mask", OsNames(), 0xFFFF).value_or(0));
    if (packageTable.Bool("registry_64bit").value_or(false)) package.flags |= BH_64BIT_REGISTRY;
    if (package.osMask && !(package.osMask & OS_ALL))
        throw KeyError(packageTable.Key(packageTable.Has("os") ? "os" : "os_mask"),
                       Hex(package.osMask, 4) + " selects no Windows version; the installer would start on none");
    // UTF-8 by default: names and the license read the same on every machine. 0 keeps
    // the machine's own ANSI code page, as packages did before the header recorded it;
    // their texts are written in 1252, the page of a Western machine.
    plan.codePage = static_cast<uint32_t>(packageTable.Integer("code_page", 0, 65535).value_or(65001));
    if (const char* why = UnusableCodePage(plan.codePage))
        throw KeyError(packageTable.Key("code_page"), std::to_string(plan.codePage) + " " + why);
    plan.textCodePage = plan.codePage ? plan.codePage : 1252;
    package.codePage = static_cast<uint16_t>(plan.codePage);
    try {
        return std::make_unique<CodePage>(plan.textCodePage);
    } catch (const Error& e) {
        throw KeyError(packageTable.Key("code_page"), e.what());
    }
}

// [install]: whether the installer reads its switches (/S, /P, /D=, /LOG=, /NODESKTOP).
void ReadInstall(const Table& install, BuildPlan& plan) {
    install.AllowOnly({"unattended"});
    if (install.Bool("unattended").value_or(false)) plan.trailerBits |= TRAILER_UNATTENDED;
}

// The file table: the [files] tree, the [[file]] entries over it, the license in front.
std::vector<Planned> ReadEntries(const Table& root, FileReader& files, const CodePage& codePage, BuildPlan& plan) {
    std::vector<Planned> entries;
    files.ReadFiles(root.Sub("files"), entries);
    for (const Table& file : root.Tables("file")) files.ReadFileTable(file, entries);
    WarnAboutNarrowedTreeEntries(entries, plan.warnings);
    if (std::optional<Planned> license = files.ReadLicense(root.Sub("license"), codePage)) {
        CheckLicenseName(*license, entries);
        entries.insert(entries.begin(), std::move(*license));
        plan.package.licenseIndex = 0;
    }
    return entries;
}

// The entries as the package stores them: names in the code page, file times clamped
// to SOURCE_DATE_EPOCH.
void WriteEntries(const std::vector<Planned>& entries, const CodePage& codePage, const ManifestOptions& options,
                  BuildPlan& plan) {
    std::optional<uint64_t> epoch;
    if (options.sourceDateEpoch) epoch = FileTimeFromUnix(*options.sourceDateEpoch, 0);
    for (const Planned& entry : entries) {
        std::optional<std::string> ansi = codePage.Encode(Utf16ToUtf8(entry.name));
        if (!ansi)
            throw KeyError(entry.key, "\"" + Utf16ToUtf8(entry.name) + "\" cannot be written in code page " +
                                          std::to_string(plan.textCodePage) + " (package.code_page)");
        uint64_t time = entry.lastWriteTime;
        if (epoch && entry.timeFromFile) time = std::min(time, *epoch);
        plan.package.entries.push_back({*ansi, entry.flags, time, entry.content});
    }
}

// What needs the whole package: the texts against the installer's limits, the product
// name, the program it starts. Throws Error with every problem, one a line.
void CheckPackage(const Table& product, const std::vector<PlannedLanguage>& languages,
                  const std::vector<Planned>& entries, const std::vector<std::string>& unmatchedIncludes,
                  BuildPlan& plan) {
    const PackageSpec& package = plan.package;
    TextKeys keys{
        [&](Setting s) { return product.Key(SETTING_KEYS[s]); },
        [&](size_t l) { return LanguageKeyPrefix(languages[l]) + "name"; },
        [&](size_t l, UiSlot s) { return LanguageKeyPrefix(languages[l]) + "strings." + std::string(SLOT_KEYS[s]); },
        "language",
    };
    std::vector<std::string> problems;
    CheckTexts(package.settings, package.languages, keys, problems);
    CheckSettingLengths(package.settings, keys, problems);
    CheckProductName(package.settings[SETTING_PRODUCT_NAME], keys, problems, plan.warnings);
    CheckProduct(package, entries, unmatchedIncludes, problems);
    CheckDestination(package, entries, keys, problems, plan.warnings);
    if (!problems.empty()) {
        std::string all;
        for (const std::string& p : problems) all += (all.empty() ? "" : "\n") + p;
        throw Error(all);
    }
}

// [uninstall]: with builtin, the remover and its data join the entries, at names no file
// of the package may take, and the uninstall command is the remover's, with no arguments
// of the product's.
void ReadUninstall(const Table& uninstall, const Table& product, const ManifestOptions& options,
                   std::vector<Planned>& entries, BuildPlan& plan) {
    uninstall.AllowOnly({"builtin", "main_args"});
    plan.builtinRemover = uninstall.Bool("builtin").value_or(false);
    std::optional<std::string> mainArgs = uninstall.String("main_args");
    if (mainArgs && !plan.builtinRemover)
        throw KeyError(uninstall.Key("main_args"),
                       "is the builtin remover's clean-up run; it needs uninstall.builtin = true");
    if (!plan.builtinRemover) return;
    if (mainArgs) {
        plan.removerMainArgs = Wide(*mainArgs, uninstall.Key("main_args"));
        // The remover runs "<folder><main program>" and the arguments from a command of
        // COMMAND_ROOM units, the folder at least "C:\".
        const std::u16string& main = plan.package.settings[SETTING_MAIN_EXE];
        size_t program = 2 + 3 + (main.empty() ? plan.package.settings[SETTING_PRODUCT_NAME].size() + 4 : main.size());
        if (program + 1 + plan.removerMainArgs.size() > COMMAND_ROOM - 1)
            throw KeyError(uninstall.Key("main_args"),
                           "is " + std::to_string(plan.removerMainArgs.size()) + " UTF-16 units long; at most " +
                               std::to_string(COMMAND_ROOM - 2 - std::min(program, size_t{COMMAND_ROOM - 2})) +
                               " fit the remover's command with the main program below the shortest folder (C:\\)");
    }
    if (!plan.package.settings[SETTING_UNINSTALL_ARGS].empty())
        throw KeyError(product.Key("uninstall_args"),
                       "is set, but uninstall.builtin = true registers the builtin remover, which takes none; "
                       "remove one of them");
    const std::u16string names[] = {u"uninstall.exe", u"uninstall.dat"};
    for (const Planned& entry : entries)
        for (const std::u16string& name : names)
            if (SameFileName(entry.name, name))
                throw KeyError(entry.key, "\"" + Utf16ToUtf8(entry.name) +
                                              "\" is where uninstall.builtin = true puts " +
                                              (name == names[0] ? "the remover" : "the remover's data") +
                                              "; rename the file, or leave out the builtin remover");
    uint64_t time = FileTimeFromUnix(options.sourceDateEpoch.value_or(std::time(nullptr)), 0);
    entries.push_back({names[0], uninstall.Key("builtin"), FE_UNINSTALLER, time, false, Bytes{}});
    entries.push_back({names[1], uninstall.Key("builtin"), 0, time, false, Bytes{}});
}

// Texts the manifest writes, and those that show the product name, against the controls
// that show them; the built-in texts fit with a sample name (their unit test).
void WarnOfTextsCut(const DialogTemplate& dialog, const std::vector<PlannedLanguage>& languages, BuildPlan& plan) {
    const std::u16string& product = plan.package.settings[SETTING_PRODUCT_NAME];
    for (const PlannedLanguage& language : languages)
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s) {
            if (!language.given[s] && !UI_SLOT_RULES[s].formatted) continue;
            std::optional<SlotFit> fit =
                FitSlot(dialog, language.texts.langId, static_cast<UiSlot>(s), language.texts.strings[s], product);
            if (fit && !fit->Fits())
                plan.warnings.push_back(LanguageKeyPrefix(language) + "strings." + std::string(SLOT_KEYS[s]) + ": " +
                                        FitProblem(*fit));
        }
}

// The remover's window with this product's name, version and a folder named after it:
// its texts all show one of them, or are the manifest's (the built-in ones fit their
// unit test).
void WarnOfRemoverTextsCut(const DialogTemplate& remover, const std::vector<PlannedLanguage>& languages,
                           BuildPlan& plan) {
    RemoverSample sample =
        SampleFor(plan.package.settings[SETTING_PRODUCT_NAME], plan.package.settings[SETTING_PRODUCT_VERSION]);
    for (const PlannedLanguage& language : languages)
        for (const RemoverFit& f : FitRemoverTexts(remover, language.texts, sample))
            if (!f.fit.Fits()) plan.warnings.push_back(LanguageKeyPrefix(language) + f.key + ": " + FitProblem(f.fit));
}

// The phases in order; a fault that a later phase can read past is logged, not thrown.
BuildPlan PlanLogged(const toml::table& document, const fs::path& base, const ManifestOptions& options) {
    static const LanguageCatalog englishOnly;
    Table root(&document, "");
    root.AllowOnly({"product", "version", "install", "package", "compression", "license", "files", "file", "language",
                    "uninstall"});
    BuildPlan plan;
    FileReader files(base, plan);

    Table product = root.Sub("product");
    ReadProduct(product, root.Sub("version"), files, plan);
    Table packageTable = root.Sub("package");
    std::unique_ptr<CodePage> codePage = ReadPackage(packageTable, plan);
    plan.lzma = ReadCompression(root.Sub("compression"));
    ReadInstall(root.Sub("install"), plan);

    std::vector<Planned> entries = ReadEntries(root, files, *codePage, plan);
    CheckCollisions(entries);
    ReadUninstall(root.Sub("uninstall"), product, options, entries, plan);
    WriteEntries(entries, *codePage, options, plan);

    std::vector<PlannedLanguage> languages =
        ReadLanguages(root, packageTable, options.languages ? *options.languages : englishOnly);
    for (const PlannedLanguage& language : languages) plan.package.languages.push_back(language.texts);
    if (std::optional<std::string> w = DefaultLanguageWarning(languages)) plan.warnings.push_back(*w);
    CheckPackage(product, languages, entries, files.unmatchedIncludes(), plan);
    if (options.dialog) WarnOfTextsCut(*options.dialog, languages, plan);
    if (options.removerDialog && plan.builtinRemover) WarnOfRemoverTextsCut(*options.removerDialog, languages, plan);
    // After the checks: a copy's texts are its language's, checked and reported once.
    plan.languageCopies = AddLanguageCopies(plan.package.languages);
    return plan;
}

// How many faults one build reports: a manifest of another program's format would
// otherwise fill the screen.
constexpr size_t FAULTS_SHOWN = 50;

// The logged faults and then the lines of a later refusal, without those at a key that
// is faulty already: they follow from it.
std::string AllFaults(const FaultLog& faults, const std::string& refusal) {
    std::vector<std::string> lines = faults.Lines();
    std::istringstream later(refusal);
    for (std::string line; std::getline(later, line);) {
        std::string key = line.substr(0, line.find(": "));
        if (!faults.Faulted(key.substr(0, key.find_first_of(" (")))) lines.push_back(line);
    }
    std::string all;
    for (size_t i = 0; i < lines.size() && i < FAULTS_SHOWN; ++i) all += (all.empty() ? "" : "\n") + lines[i];
    if (lines.size() > FAULTS_SHOWN)
        all += "\nand " + std::to_string(lines.size() - FAULTS_SHOWN) + " more faults; mend these first";
    return all;
}

BuildPlan Plan(const toml::table& document, const fs::path& base, const ManifestOptions& options) {
    FaultLog faults;
    BuildPlan plan;
    try {
        plan = PlanLogged(document, base, options);
    } catch (const Error& e) {
        if (faults.Lines().empty()) throw;
        throw Error(AllFaults(faults, e.what()));
    }
    if (!faults.Lines().empty()) throw Error(AllFaults(faults, ""));
    return plan;
}

// "manifest:line:column: " for the node a message's key names, or for the nearest
// table around it when the key is missing; "manifest: " when the key is not in the file.
std::string Where(const toml::table& document, const std::string& sourceName, const std::string& line) {
    std::string path = line.substr(0, line.find(": "));
    path = path.substr(0, path.find_first_of(" ("));
    while (!path.empty()) {
        if (toml::node_view<const toml::node> node = document.at_path(path)) {
            const toml::source_position& at = node.node()->source().begin;
            if (at.line) return sourceName + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
        }
        size_t cut = path.find_last_of(".[");
        path.resize(cut == std::string::npos ? 0 : cut);
    }
    return sourceName + ": ";
}

std::string InManifest(const toml::table& document, const std::string& sourceName, const std::string& message) {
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
    return LastWriteFileTime(path);
}

std::optional<int64_t> SourceDateEpochFromEnvironment() {
    std::optional<std::string> epoch = EnvironmentValue("SOURCE_DATE_EPOCH");
    if (!epoch || epoch->empty()) return std::nullopt;
    return ParseSourceDateEpoch(*epoch);
}

int64_t ParseSourceDateEpoch(std::string_view value) {
    int64_t seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 0)
        throw Error("SOURCE_DATE_EPOCH: \"" + std::string(value) +
                    "\" is not a number of seconds since 1970-01-01 (as `git log -1 --format=%ct` prints)");
    // A FILETIME counts 100 ns from 1601 and must stay below 2^63.
    constexpr int64_t LAST = INT64_MAX / 10'000'000 - 11'644'473'600;
    if (seconds > LAST)
        throw Error("SOURCE_DATE_EPOCH: " + std::string(value) + " is past the last second a file time holds, " +
                    std::to_string(LAST));
    return seconds;
}

Bytes LicenseInCodePage(const std::string& raw, const CodePage& codePage, std::string* warning) {
    std::optional<std::string> utf8;
    if (raw.starts_with("\xEF\xBB\xBF")) {
        utf8 = raw.substr(3);
        if (!Utf8ToUtf16(*utf8)) throw Error("it starts with a UTF-8 byte-order mark but is not valid UTF-8");
    } else if (raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF")) {
        utf8 = Utf16BytesToUtf8(std::string_view(raw).substr(2), raw[0] == '\xFE');
        if (!utf8) throw Error("it starts with a UTF-16 byte-order mark but is not valid UTF-16");
    } else if (Utf8ToUtf16(raw)) {
        utf8 = raw;  // plain ASCII is valid UTF-8 too, and stays as it is
    } else {
        if (!codePage.DecodeStrict(raw))
            throw Error("is neither UTF-8 nor UTF-16 (no byte-order mark), nor text in code page " +
                        std::to_string(codePage.number()) + ", which the license page would show it in");
        *warning = "is neither UTF-8 nor UTF-16 (no byte-order mark); its bytes are taken as code page " +
                   std::to_string(codePage.number()) + " text";
        return Bytes(raw.begin(), raw.end());
    }
    if (std::optional<std::string> ansi = codePage.Encode(*utf8)) return Bytes(ansi->begin(), ansi->end());
    // Name the first character the code page lacks.
    for (size_t at = 0; at < utf8->size();) {
        unsigned char lead = (*utf8)[at];
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        std::string character = utf8->substr(at, length);
        if (!codePage.Encode(character)) {
            std::u16string wide = *Utf8ToUtf16(character);
            uint32_t code = wide.size() == 2 ? 0x10000 + ((wide[0] - 0xD800) << 10) + (wide[1] - 0xDC00) : wide[0];
            throw Error("line " + std::to_string(LineOf(*utf8, at)) + ": \"" + character + "\" (U+" +
                        Hex(code, 4).substr(2) + ") cannot be written in code page " +
                        std::to_string(codePage.number()) +
                        ", in which the license page shows the text (package.code_page)");
        }
        at += length;
    }
    throw Error("cannot be written in code page " + std::to_string(codePage.number()));
}

BuildPlan ParseManifest(std::string_view text, const fs::path& baseDir, const std::string& sourceName,
                        const ManifestOptions& options) {
    toml::table document;
    try {
        document = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        const toml::source_position& at = e.source().begin;
        std::string description(e.description());
        // "%ProgramFiles%\Vendor" in double quotes: the parser refuses "\V", and says no more.
        if (description.find("escape sequence") != std::string::npos)
            description +=
                "; write Windows paths in single quotes ('%ProgramFiles%\\Vendor', 'bin\\tool.exe'), "
                "where a backslash is a backslash";
        throw Error(sourceName + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + description);
    }
    BuildPlan plan;
    try {
        plan = Plan(document, baseDir, options);
    } catch (const Error& e) {
        throw Error(InManifest(document, sourceName, e.what()));
    }
    for (std::string& warning : plan.warnings) warning = InManifest(document, sourceName, warning);
    return plan;
}

BuildPlan LoadManifest(const fs::path& manifest, const ManifestOptions& options) {
    std::error_code ec;
    if (fs::is_directory(manifest, ec))
        throw Error("the manifest " + manifest.string() + " is a folder; name the manifest in it, such as " +
                    (manifest / "marrowby.toml").string());
    Bytes text = ReadWholeFile(manifest, "the manifest");
    return ParseManifest(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                         manifest.parent_path(), Utf8(manifest), options);
}

}  // namespace marrowby
