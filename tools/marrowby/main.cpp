// marrowby: builds an installer from a manifest, and reads installers back.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "build.h"
#include "signing.h"
#include "error.h"
#include "inspect.h"
#include "languages.h"
#include "names.h"
#include "preview.h"
#include "progress.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace marrowby;

namespace {

// EXIT_USAGE covers each command line that is refused: by UnknownCommand, by CLI11's parser, or by
// the check of preview's --lang. Errors raised while a command runs end as EXIT_FAILED, so a
// script can tell a wrong call from a failed job.
enum ExitCode { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char* const EXIT_CODES =
    "Exit status: 0 when the command did its work; 1 when it failed (a manifest refused, an installer not intact,\n"
    "a file that cannot be read or written); 2 when the command line is wrong.";

// These names must stay equal to the subcommands main adds and to the list in UnknownCommand's
// message. UnknownCommand runs before CLI11 parses, so a subcommand missing here would be refused
// with exit status 2 although main defines it.
constexpr std::string_view COMMANDS[] = {"build", "inspect", "verify", "extract", "languages", "preview"};

// Levenshtein distance with one row instead of a full table: after round i, row[j] is the cost of
// turning the first i characters of a into the first j of b. Insertions, deletions and
// replacements cost 1 each, so swapped neighbours cost 2: "biuld" is 2 away from "build".
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous round's value and is about to be overwritten; it is
            // kept because the next column needs it as its diagonal.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// CLI11 would only call an unknown command an argument it did not expect.
std::optional<std::string> UnknownCommand(int argc, char** argv) {
    // Only the first argument without a leading dash is judged. What follows a known command, such
    // as a file name, is left to CLI11, and a line of options alone gives nullopt, so that
    // marrowby --help gets through.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("-")) continue;
        if (std::find(std::begin(COMMANDS), std::end(COMMANDS), arg) != std::end(COMMANDS)) return std::nullopt;
        // The strict comparison below keeps the earlier command when two are equally near.
        std::string_view nearest = COMMANDS[0];
        for (std::string_view command : COMMANDS)
            if (EditDistance(arg, command) < EditDistance(arg, nearest)) nearest = command;
        std::string message = "unknown command \"" + std::string(arg) + "\"";
        // The hint stops at distance 2: "verfy" is 1 away from "verify" and gets one, while "x" is
        // at least 5 away from every command and gets the plain list.
        if (EditDistance(arg, nearest) <= 2) message += "; did you mean \"" + std::string(nearest) + "\"?";
        return message + " (the commands: build, inspect, verify, extract, languages, preview; see marrowby --help)";
    }
    return std::nullopt;
}

// The builder's data: installed, in <prefix>/share/marrowby beside <prefix>/bin/marrowby;
// in a build tree, beside the binary itself (build/stub.exe, build/languages/,
// build/preview-driver.exe).
std::vector<fs::path> DataFolders() {
    // /proc/self/exe is Linux's link to the running binary, so the folders do not depend on how
    // the program was called. For /usr/bin/marrowby the result is /usr/share/marrowby, then
    // /usr/bin. If the link cannot be read, the current folder stands in for the binary's.
    // FindData counts on exactly two elements.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path bin = ec ? fs::current_path() : self.parent_path();
    return {bin.parent_path() / "share" / "marrowby", bin};
}

// The file or folder `name` from the environment variable, else from the first data
// folder that holds it. Without one, a path that does not exist, and *looked says where
// the search went.
fs::path FindData(const char* environment, const std::string& name, bool folder, std::string* looked) {
    // A variable that is set but empty counts as unset. A set one ends the search, and its path is
    // returned without a look at the disk, so a wrong value is not quietly replaced by an
    // installed copy.
    if (const char* env = std::getenv(environment); env && *env) {
        *looked = std::string(env) + " ($" + environment + ")";
        return env;
    }
    std::vector<fs::path> folders = DataFolders();
    for (const fs::path& f : folders) {
        // With the error_code overloads a folder that cannot be examined counts as one without the
        // data, and the search goes on instead of throwing.
        std::error_code ec;
        if (folder ? fs::is_directory(f / name, ec) : fs::is_regular_file(f / name, ec)) return f / name;
    }
    *looked = (folders[0] / name).string() + " or " + (folders[1] / name).string();
    return folders[0] / name;
}

// The stub; throws Error when there is none.
fs::path FindStub(const std::string& option) {
    // looked starts as the option's path, so the error names it when --stub is wrong. The order of
    // precedence is the option, then MARROWBY_STUB, then the data folders.
    std::string looked = option;
    fs::path stub = option.empty() ? FindData("MARROWBY_STUB", "stub.exe", false, &looked) : fs::path(option);
    std::error_code ec;
    if (!fs::is_regular_file(stub, ec)) throw Error("no stub at " + looked + "; name one with --stub or MARROWBY_STUB");
    return stub;
}

// No check for a missing folder is made here: the catalog then gets a path that does not exist,
// and *looked tells the caller where the search went. ListLanguages asks loaded() and warns with
// that text.
LanguageCatalog LoadLanguages(std::string* looked) {
    return LanguageCatalog::Load(FindData("MARROWBY_LANGUAGES", "languages", true, looked));
}

// "cannot create directories /x/y: Permission denied" from libstdc++'s
// "filesystem error: cannot create directories: Permission denied [/x/y]".
std::string Sentence(const fs::filesystem_error& e) {
    // The operation is what stands between the 18 characters of the prefix and the reason. If the
    // reason is not found, find gives npos and the whole rest is kept. The paths come from path1
    // and path2, either of which may be empty, and not from the bracketed text.
    std::string what = e.what(), reason = e.code().message();
    std::string_view operation = what;
    if (operation.starts_with("filesystem error: ")) operation.remove_prefix(18);
    operation = operation.substr(0, operation.find(": " + reason));
    std::string message(operation);
    if (!e.path1().empty()) message += " " + e.path1().string();
    if (!e.path2().empty()) message += " and " + e.path2().string();
    return message + ": " + reason;
}

// stderr is tested because the reporter writes there; redirecting standard output alone keeps the
// terminal style.
ProgressReporter::Style ProgressStyle(bool quiet) {
    if (quiet) return ProgressReporter::Style::Quiet;
    return isatty(STDERR_FILENO) ? ProgressReporter::Style::Terminal : ProgressReporter::Style::Log;
}

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A whole of 0 would divide by zero, so it reads as 100.0%. The product with 100.0 is taken first,
// in double, so no integer division cuts the fraction: 1 of 3 gives 33.3%.
std::string Percent(uint64_t part, uint64_t whole) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << (whole ? 100.0 * part / whole : 100.0) << "%";
    return s.str();
}

// CLI11 writes into these fields while it parses. The signing options are filled whether or not
// --sign is given; Build uses them only when sign is true.
struct BuildArgs {
    std::string manifest, output, stub;
    bool quiet = false;
    bool sign = false;
    SignOptions signing;
};

// Settings, stub, signing options, manifest and output path are all examined before the
// compression starts. The installer is completed in memory and goes to the OutputFile last, so an
// exception on the way leaves the function before Commit.
int Build(const BuildArgs& a) {
    double start = ProgressReporter::SteadySeconds();
    std::string looked;
    LanguageCatalog languages = LoadLanguages(&looked);
    ManifestOptions options;
    // options holds a pointer to the local catalog, which therefore has to live until LoadManifest
    // has returned.
    options.languages = &languages;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
        options.sourceDateEpoch = ParseSourceDateEpoch(epoch);
    fs::path stubPath = FindStub(a.stub);
    Bytes stub = ReadWholeFile(stubPath);
    SignOptions signing = a.signing;
    if (a.sign) {
        signing.time = options.sourceDateEpoch;
        CheckSignOptions(signing);  // before the long compression
    }

    BuildPlan plan = LoadManifest(a.manifest, options);
    for (const std::string& warning : plan.warnings) std::cerr << "marrowby: warning: " << warning << "\n";
    // Comes after LoadManifest because it needs the plan, in which the manifest reader has
    // recorded the input files and folders, and before an OutputFile is created for the path.
    CheckOutputPath(a.output, plan, a.manifest, stubPath);
    // With -o out/setup.exe and no original_filename in the manifest, the version block gets
    // "setup.exe". This must happen before BuildInstaller takes the plan.
    if (plan.stamp.version.originalFilename.empty())
        plan.stamp.version.originalFilename = fs::path(a.output).filename().string();
    OutputFile output(a.output);
    ProgressReporter reporter(ProgressStyle(a.quiet), std::cerr);
    Bytes installer = BuildInstaller(plan, stub, stubPath.string(), [&](uint64_t in, uint64_t out, uint64_t total) {
        reporter.Update(in, out, total);
    });
    reporter.Finish();
    if (a.sign) {
        std::vector<std::string> warnings;
        // The parent path of a bare file name is empty; "." then names the same folder for the
        // signer.
        fs::path folder = output.temporary().parent_path();
        installer = SignInstaller(installer, signing, folder.empty() ? fs::path(".") : folder, &warnings);
        for (const std::string& warning : warnings) std::cerr << "marrowby: warning: " << warning << "\n";
    }
    // Signing replaces the installer's bytes as a whole, so writing waits until here, and with
    // --sign no unsigned bytes are handed to the output.
    output.Write(installer);
    output.Commit();

    if (!a.quiet) {
        // The sizes in the summary are read back from the trailer of the finished bytes, signed or
        // not.
        TrailerLocation trailer = LocateTrailer(installer);
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.1f s", ProgressReporter::SteadySeconds() - start);
        std::cout << "wrote " << a.output << " (" << Size(installer.size())
                  << "): " << Count(plan.package.entries.size(), "entry", "entries") << ", "
                  << Count(plan.package.languages.size(), "language", "languages") << "; " << Size(trailer.unpackedSize)
                  << " compressed to " << Percent(trailer.packedSize, trailer.unpackedSize) << " in " << seconds
                  << "\n";
    }
    return EXIT_OK;
}

int ListLanguages() {
    std::string looked;
    LanguageCatalog catalog = LoadLanguages(&looked);
    // std::left stays in force on the stream, but setw holds for one item only, so each column
    // sets its width again.
    std::cout << std::left << std::setw(8) << "tag" << std::setw(9) << "langid" << std::setw(22) << "language"
              << "name in the package\n";
    for (const BuiltInLanguage& l : catalog.languages())
        std::cout << std::setw(8) << l.tag << std::setw(9) << Hex(l.texts.langId, 4) << std::setw(22) << l.englishName
                  << Utf16ToUtf8(l.texts.name) << "\n";
    if (catalog.loaded())
        std::cout << "English is built in; the others are read from " << catalog.folder().string() << "\n";
    else
        std::cerr << "marrowby: warning: no translations in " << looked << "; English alone is available\n";
    return EXIT_OK;
}

const char* const PREVIEW_HELP =
    "Runs the installer under Wine on an Xvfb display of its own, in a scratch Wine prefix that is removed\n"
    "afterwards, and saves DIR/<language>/wizard-<page>.png for each language of the package: <language> is the\n"
    "language's built-in tag (en, de, zh-CN; see marrowby languages), else its LANGID (0x0436); <page> is\n"
    "license (only when the package has a license), destination, installing (held during a real install\n"
    "into the scratch prefix), done, and failed (an install into a folder where a folder stands in the way of\n"
    "the first file). Each language is shown under a locale (LC_ALL) for which the installer picks it; one\n"
    "for which none is known is skipped with a warning. Needs wine, wine32:i386 and xvfb; Japanese, Chinese and\n"
    "Korean pages need a CJK font (fonts-noto-cjk). Exit status 1 when a page could not be saved.";

// Each map serves twice: its keys are the values the option accepts, and main looks the bit up in
// it after parsing.
const std::map<std::string, uint32_t> ARCH_OPTIONS = BitsByName(HOST_ARCH_BITS);
const std::map<std::string, uint32_t> OS_OPTIONS = BitsByName(OS_BITS);

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"marrowby: builds self-extracting installers for Windows and reads them back", "marrowby"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "marrowby " MARROWBY_VERSION);
    app.footer(EXIT_CODES);

    BuildArgs buildArgs;
    // The subcommands share installer, dir and codePage, which works because require_subcommand(1)
    // lets exactly one of them run. The --stub of build goes to buildArgs, that of verify to stub.
    std::string installer, dir, arch = "x64", os = "10", stub;
    bool json = false, force = false, quiet = false;
    uint32_t codePage = 1252;

    CLI::App* build = app.add_subcommand("build", "build an installer from a manifest");
    build->add_option("manifest", buildArgs.manifest, "the TOML manifest")->required();
    build->add_option("-o,--output", buildArgs.output, "the installer to write")
        ->required()
        ->check([](const std::string& value) {
            // CLI11 takes a returned text as the error message and an empty one as acceptance.
            return value == "-" ? std::string("an installer cannot go to standard output; name a file") : "";
        });
    build->add_option("--stub", buildArgs.stub,
                      "the stub (default: $MARROWBY_STUB, else the stub installed with marrowby)");
    build->add_flag("-q,--quiet", buildArgs.quiet, "show neither the progress nor the summary line");
    build->add_flag("--sign", buildArgs.sign, "sign the installer with osslsigncode (Authenticode) and verify it");
    build->add_option("--pkcs12", buildArgs.signing.pkcs12, "with --sign: the PKCS#12 file of certificate and key");
    build->add_option("--cert", buildArgs.signing.cert, "with --sign: the certificate (instead of --pkcs12)");
    build->add_option("--key", buildArgs.signing.key, "with --sign: the certificate's private key");
    build->add_option("--password-env", buildArgs.signing.passwordEnv,
                      "with --sign: the environment variable that holds the key's password");
    build->add_option("--password-file", buildArgs.signing.passwordFile,
                      "with --sign: the file that holds the key's password");
    build->add_option("--timestamp", buildArgs.signing.timestamp, "with --sign: an RFC 3161 timestamp server's URL");

    CLI::App* inspect = app.add_subcommand("inspect", "show what an installer holds");
    inspect->add_option("installer", installer, "the installer")->required();
    inspect->add_flag("--json", json, "print JSON (snake_case keys, \"format_version\" says which layout)");
    inspect->add_option("--code-page", codePage, "code page of the names when the header records none (0)")
        ->capture_default_str();

    CLI::App* verify = app.add_subcommand(
        "verify", "check that an installer is intact, within every limit, and made with this builder's stub");
    verify->add_option("installer", installer, "the installer")->required();
    verify->add_option("--code-page", codePage, "code page of the names when the header records none (0)")
        ->capture_default_str();
    verify->add_option("--stub", stub, "the stub to compare with (default: as for build)");

    CLI::App* extract = app.add_subcommand(
        "extract", "write the files an installer puts on a host (by default an x64 Windows 10 one) into a folder");
    extract->add_option("installer", installer, "the installer")->required();
    extract->add_option("-o,--output", dir, "the folder to write into; it must be empty or new")->required();
    extract->add_option("--code-page", codePage, "code page of the names when the header records none (0)")
        ->capture_default_str();
    // IsMember admits only the map's names and leaves a name in arch, not its bit; the .at()
    // lookup in the extract branch and the summary line both need the name.
    extract->add_option("--arch", arch, "the host's architecture")
        ->transform(CLI::IsMember(ARCH_OPTIONS))
        ->capture_default_str();
    extract->add_option("--os", os, "the host's Windows version")
        ->transform(CLI::IsMember(OS_OPTIONS))
        ->capture_default_str();
    extract->add_flag("--force", force, "write into a folder that is not empty");
    extract->add_flag("-q,--quiet", quiet, "list neither the files nor the summary line");

    CLI::App* languages = app.add_subcommand("languages", "list the built-in languages a manifest can pick by tag");

    std::vector<std::string> previewLangs;
    CLI::App* preview =
        app.add_subcommand("preview", "save a PNG of every wizard page in each of the installer's languages");
    preview->footer(PREVIEW_HELP);
    preview->add_option("installer", installer, "the installer")->required();
    preview->add_option("-o,--output", dir, "the folder to save into: DIR/<language>/wizard-<page>.png")->required();
    // An option bound to a vector would take all the values that follow it. With
    // allow_extra_args(false) each --lang takes one, so in "preview --lang de setup.exe" the file
    // name still reaches the positional installer.
    preview
        ->add_option("--lang", previewLangs,
                     "only this language, which the package holds: a built-in tag (de) or a LANGID (0x0407); may "
                     "be given more than once")
        ->allow_extra_args(false);

    // Has to run before app.parse, which would otherwise report the word first and in its own
    // terms.
    if (std::optional<std::string> unknown = UnknownCommand(argc, argv)) {
        std::cerr << "marrowby: " << *unknown << "\n";
        return EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error text and gives 0 for the first two. CLI11's
        // own error numbers are folded into EXIT_USAGE, so they never become the exit status.
        int code = app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    try {
        if (*build) return Build(buildArgs);
        if (*languages) return ListLanguages();
        if (*preview) {
            std::string looked;
            LanguageCatalog catalog = LoadLanguages(&looked);
            // Each tag is checked before Preview is called, so one bad tag among several stops the
            // command before any page is made.
            for (const std::string& lang : previewLangs) {
                if (ParseLanguageOption(lang, catalog)) continue;
                std::cerr << "marrowby: --lang " << lang
                          << ": neither a built-in tag (see marrowby languages) nor a LANGID such as 0x0407\n";
                return EXIT_USAGE;
            }
            PreviewOptions options;
            options.installer = installer;
            options.output = dir;
            options.languages = previewLangs;
            options.catalog = &catalog;
            options.driver = FindData("MARROWBY_PREVIEW_DRIVER", "preview-driver.exe", false, &looked);
            return Preview(options, std::cout, std::cerr) ? EXIT_OK : EXIT_FAILED;
        }
        // Read once for inspect, verify and extract; the other commands have returned above.
        Bytes file = ReadWholeFile(installer);
        if (*inspect) return Inspect(file, installer, json, {codePage}, std::cout, std::cerr) ? EXIT_OK : EXIT_FAILED;
        if (*verify) {
            VerifyOptions options;
            options.codePage = codePage;
            // Declared outside the inner try so that the bytes live until Verify has run, even if
            // options.stub only refers to them.
            Bytes stubBytes;
            // A stub that cannot be found or read costs only the comparison: the catch turns the
            // Error into a warning, options.stub stays unset, and the remaining checks still
            // decide the exit status.
            try {
                fs::path stubPath = FindStub(stub);
                stubBytes = ReadWholeFile(stubPath);
                options.stub = stubBytes;
                options.stubName = stubPath.string();
            } catch (const Error& e) {
                std::cerr << "marrowby: warning: the installer's stub is not compared: " << e.what() << "\n";
            }
            std::vector<std::string> problems = Verify(file, options);
            for (const std::string& p : problems) std::cerr << "marrowby: " << installer << ": " << p << "\n";
            if (problems.empty()) std::cout << installer << ": intact\n";
            return problems.empty() ? EXIT_OK : EXIT_FAILED;
        }
        if (*extract) {
            ExtractOptions options;
            options.codePage = codePage;
            options.arch = ARCH_OPTIONS.at(arch);
            options.osClass = OS_OPTIONS.at(os);
            options.force = force;
            // With -q the file list goes into this string stream and is dropped; the warnings
            // about replaced names still reach stderr.
            std::ostringstream discard;
            ExtractReport report = Extract(file, dir, options, quiet ? discard : std::cout);
            for (const std::string& note : report.replaced) std::cerr << "marrowby: warning: " << note << "\n";
            if (!quiet)
                std::cout << Count(report.files, "file", "files") << " written to " << dir << " (host: " << arch
                          << ", Windows " << os << ")\n";
            return EXIT_OK;
        }
    } catch (const Error& e) {
        // An Error can hold several lines, as a manifest with several problems gives one line for
        // each. They are split so that every line carries the program's name.
        std::istringstream lines(e.what());
        for (std::string line; std::getline(lines, line);) std::cerr << "marrowby: " << line << "\n";
        return EXIT_FAILED;
    } catch (const fs::filesystem_error& e) {
        std::cerr << "marrowby: " << Sentence(e) << "\n";
        return EXIT_FAILED;
    } catch (const std::bad_alloc&) {
        std::cerr
            << "marrowby: there is not enough memory for this; close other programs or use a machine with more memory, "
               "and for a build, a smaller dictionary ([compression] dictionary_mib) needs less\n";
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        // The handlers go from special to general: filesystem_error and bad_alloc derive from
        // std::exception and would lose their own messages if this one stood before them.
        std::cerr << "marrowby: " << e.what() << "\n";
        return EXIT_FAILED;
    }
    return EXIT_FAILED;
}
