// marrowby: builds an installer from a manifest, and reads installers back.
//
// Each command is one row of COMMANDS: its name, its one-line description, and the
// function that declares its options on its subcommand and hands back what runs it.
// A new command is an options struct, a Declare and a Run function, and a row.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "base/error.h"
#include "base/json.h"
#include "base/names.h"
#include "build/build.h"
#include "build/remover.h"
#include "build/data_files.h"
#include "cli/command.h"
#include "cli/sign_cli.h"
#include "build/output.h"
#include "inspect/inspect.h"
#include "inspect/winget.h"
#include "manifest/languages.h"
#include "manifest/text_fit.h"
#include "os/file_io.h"
#include "os/platform.h"
#include "os/process.h"
#include "os/text.h"
#include "pe/authenticode.h"
#include "pe/dialog_template.h"
#include "preview/preview.h"
#include "sign/signing.h"

namespace fs = std::filesystem;
using namespace marrowby;

namespace {

// ---- build ------------------------------------------------------------------------

struct BuildArgs {
    // The text as typed, in UTF-8. RunBuild turns manifest, output and depfile into paths; an
    // empty depfile leaves the request's own unset.
    std::string manifest, output, stub, depfile;
    bool quiet = false;
    bool sign = false;
    SignOptions signing;
};

// CLI11 keeps references to the fields of args and fills them during the parse, which comes later.
// So args must stay at its address until then; Command holds it in a shared_ptr for that.
void DeclareBuild(CLI::App& command, BuildArgs& args) {
    command.add_option("manifest", args.manifest, "the TOML manifest")->required();
    command.add_option("-o,--output", args.output, "the installer to write")
        ->required()
        ->check([](const std::string& value) {
            // CLI11 takes an empty string as "accepted" and any other as the error message, so "-"
            // is refused during the parse, before a build starts.
            return value == "-" ? std::string("an installer cannot go to standard output; name a file") : "";
        });
    command.add_option("--stub", args.stub,
                       "the stub (default: $MARROWBY_STUB, else the stub installed with marrowby)");
    command.add_flag("-q,--quiet", args.quiet, "show neither the progress nor the summary line");
    command.add_option("--depfile", args.depfile,
                       "also write FILE: a Makefile rule naming what the build read (for make, Ninja and CMake's "
                       "DEPFILE)");
    // The signing options are declared whether or not this flag is given; RunBuild checks
    // afterwards that the two agree.
    command.add_flag("--sign", args.sign, "sign the installer with osslsigncode (Authenticode) and verify it");
    DeclareSigningOptions(command, args.signing, "with --sign: ");
}

int RunBuild(const BuildArgs& args) {
    // A key option without --sign is a command line that says two things: a usage error.
    if (!args.sign && args.signing.signCommand.empty() && AnyKeyOption(args.signing)) {
        // Returned before the request is made, so nothing has been read or written by then.
        std::cerr << "marrowby: the signing options (--pkcs12, --cert, --key, ...) need --sign\n";
        return EXIT_USAGE;
    }
    BuildRequest request;
    request.manifest = PathFromUtf8(args.manifest);
    request.output = PathFromUtf8(args.output);
    if (!args.depfile.empty()) request.depfile = PathFromUtf8(args.depfile);
    request.stub = args.stub;
    request.sign = args.sign;
    request.signing = args.signing;
    request.quiet = args.quiet;
    // BuildFromManifest reports failure by throwing, which RunReportingFailures turns into exit 1.
    // Getting past this line therefore means success.
    BuildReport report = BuildFromManifest(request, PrintWarnings);
    if (!args.quiet) std::cout << BuildSummary(args.output, report) << "\n";
    return EXIT_OK;
}

// ---- inspect ----------------------------------------------------------------------

struct InspectArgs {
    std::string installer;
    bool json = false;
    uint32_t codePage = 1252;
};

void DeclareInspect(CLI::App& command, InspectArgs& args) {
    command.add_option("installer", args.installer, "the installer")->required();
    command.add_flag("--json", args.json, "print JSON (snake_case keys, \"format_version\" says which layout)");
    DeclareCodePage(command, args.codePage);
}

int RunInspect(const InspectArgs& args) {
    Bytes file = ReadWholeFile(PathFromUtf8(args.installer));
    // A false from Inspect is a failure without an exception and ends in the same exit status as a
    // thrown one.
    return Inspect(file, args.installer, args.json, {args.codePage}, std::cout, std::cerr) ? EXIT_OK : EXIT_FAILED;
}

// ---- verify -----------------------------------------------------------------------

struct VerifyArgs {
    std::string installer, stub;
    uint32_t codePage = 1252;
    bool requireSignature = false, json = false;
};

void DeclareVerify(CLI::App& command, VerifyArgs& args) {
    command.add_option("installer", args.installer, "the installer")->required();
    DeclareCodePage(command, args.codePage);
    command.add_option("--stub", args.stub, "the stub to compare with (default: as for build)");
    command.add_flag("--require-signature", args.requireSignature,
                     "an unsigned installer, or one whose signature does not cover it or does not verify, fails too");
    command.add_flag("--json", args.json, "print JSON: \"intact\", \"problems\" and \"signature\" as inspect shows it");
}

// With --json: whether it is intact, the problems, and the signature as inspect shows it.
void PrintVerifyJson(const VerifyArgs& args, const std::vector<std::string>& problems,
                     const AuthenticodeReport& signature) {
    // Set to an array at the start, so an installer without problems still prints a list, an empty
    // one.
    Json list = Json::Array{};
    for (const std::string& p : problems) list.Push(p);
    std::cout << Json(Json::Object{{"file", args.installer},
                                   {"intact", problems.empty()},
                                   {"problems", std::move(list)},
                                   {"signature", SignatureJson(signature)}})
              << "\n";
}

// Gathers the stub and the signature first, then lets Verify judge the file with both. The exit
// status follows from the problems alone: the signature warnings printed below do not change it,
// and --require-signature acts through the options given to Verify.
int RunVerify(const VerifyArgs& args) {
    Bytes file = ReadWholeFile(PathFromUtf8(args.installer));
    VerifyOptions options;
    options.codePage = args.codePage;
    options.requireSignature = args.requireSignature;
    // Declared outside the try block so that the bytes last until Verify has returned, whatever
    // options.stub keeps of them.
    Bytes stub;
    try {
        fs::path stubPath = FindStub(args.stub);
        stub = ReadWholeFile(stubPath);
        options.stub = stub;
        options.stubName = Utf8(stubPath);
    } catch (const Error& e) {
        // A stub that cannot be found or read costs only the comparison: options.stub keeps its
        // default and Verify still runs. Other exception types are not caught here and end the
        // command.
        std::cerr << "marrowby: warning: the installer's stub is not compared: " << e.what() << "\n";
    }
    // Read once: hashing the image is the longest part of a signed installer's check.
    AuthenticodeReport signature = ReadAuthenticode(file);
    // Lent by pointer, so signature must outlive the call to Verify; it is used again for the
    // warnings and the output.
    options.signature = &signature;
    std::vector<std::string> problems = Verify(file, options);
    // The stub runs without a signature: one that does not cover the file is a warning,
    // unless a signature is required.
    if (!args.requireSignature)
        for (const std::string& w : SignatureProblems(signature))
            std::cerr << "marrowby: warning: " << args.installer << ": " << w << "\n";
    // Printed whether or not a signature is required, unlike the ones above.
    for (const std::string& w : SignatureWarnings(signature))
        std::cerr << "marrowby: warning: " << args.installer << ": " << w << "\n";
    // The problems go to stderr with --json too, which leaves the JSON object alone on stdout.
    for (const std::string& p : problems) std::cerr << "marrowby: " << args.installer << ": " << p << "\n";
    if (args.json) {
        PrintVerifyJson(args, problems, signature);
    } else if (problems.empty()) {
        // Without --json, an installer that has problems prints nothing on stdout; its exit status
        // and stderr tell the result.
        std::cout << args.installer << ": intact" << (signature.signedFile ? ", signed" : "") << "\n";
        for (const std::string& line : SignatureLines(signature)) std::cout << line << "\n";
    }
    return problems.empty() ? EXIT_OK : EXIT_FAILED;
}

// ---- extract ----------------------------------------------------------------------

struct ExtractArgs {
    // The defaults of arch and os must be keys of ArchNames and OsNames: RunExtract looks them up
    // with at, which throws for an unknown key, and CLI11 does not pass a default through the
    // check on typed values.
    std::string installer, dir, arch = "x64", os = "10";
    uint32_t codePage = 1252;
    bool force = false, quiet = false;
};

void DeclareExtract(CLI::App& command, ExtractArgs& args) {
    command.add_option("installer", args.installer, "the installer")->required();
    command.add_option("-o,--output", args.dir, "the folder to write into; it must be empty or new")->required();
    DeclareCodePage(command, args.codePage);
    // IsMember refuses a name that is not in the table and, as a transform, stores the table's own
    // spelling, so the look-up in RunExtract finds it. The --os option works the same way.
    command.add_option("--arch", args.arch, "the host's architecture")
        ->transform(CLI::IsMember(ArchNames()))
        ->capture_default_str();
    command.add_option("--os", args.os, "the host's Windows version")
        ->transform(CLI::IsMember(OsNames()))
        ->capture_default_str();
    command.add_flag("--force", args.force, "write into a folder that is not empty");
    command.add_flag("-q,--quiet", args.quiet, "list neither the files nor the summary line");
}

int RunExtract(const ExtractArgs& args) {
    Bytes file = ReadWholeFile(PathFromUtf8(args.installer));
    ExtractOptions options;
    options.codePage = args.codePage;
    options.arch = ArchNames().at(args.arch);
    options.osClass = OsNames().at(args.os);
    options.force = args.force;
    // With --quiet the list of files goes into this stream and is dropped, so Extract needs no
    // quiet mode of its own.
    std::ostringstream discard;
    ExtractReport report = Extract(file, PathFromUtf8(args.dir), options, args.quiet ? discard : std::cout);
    // Shown with --quiet too, which silences only the list and the summary line.
    PrintWarnings(report.replaced);
    if (!args.quiet)
        std::cout << Count(report.files, "file", "files") << " written to " << args.dir << " (host: " << args.arch
                  << ", Windows " << args.os << ")\n";
    return EXIT_OK;
}

// ---- winget -----------------------------------------------------------------------

struct WingetArgs {
    std::string installer, dir;
    // CLI11 fills these fields directly, so RunWinget passes them on without copying them one by
    // one.
    WingetOptions options;
};

void DeclareWinget(CLI::App& command, WingetArgs& args) {
    command.footer(
        "Writes DIR/<id>.yaml, DIR/<id>.locale.<locale>.yaml and DIR/<id>.installer.yaml, the Windows Package\n"
        "Manager's multi-file manifest, for an installer built with [install] unattended = true. Everything but the\n"
        "options below is read from the installer: its version, publisher and name, its SHA-256, the uninstall\n"
        "entry it writes, the architectures it installs its program on.");
    command.add_option("installer", args.installer, "the installer, as it is published")->required();
    command.add_option("--url", args.options.url, "where winget downloads it (https)")->required();
    command.add_option("--license", args.options.license, "the license's name, such as MIT or Proprietary")->required();
    command.add_option("--short-description", args.options.shortDescription, "one line on what the product is")
        ->required();
    command.add_option("--id", args.options.id, "the package identifier (default: Publisher.Product from the package)");
    command.add_option("--locale", args.options.locale, "the default locale's tag")->capture_default_str();
    command.add_option("--manifest-version", args.options.manifestVersion, "the manifest schema's version")
        ->check(CLI::IsMember(
            std::vector<std::string>(std::begin(WINGET_MANIFEST_VERSIONS), std::end(WINGET_MANIFEST_VERSIONS))))
        ->capture_default_str();
    command.add_option("-o,--output", args.dir, "the folder to write the manifest into (made when missing)")
        ->required();
    DeclareCodePage(command, args.options.codePage);
}

int RunWinget(const WingetArgs& args) {
    Bytes file = ReadWholeFile(PathFromUtf8(args.installer));
    // The whole manifest is made in memory before the folder is touched, so an installer that is
    // refused here leaves no folder and no files behind.
    WingetManifest manifest = MakeWingetManifest(file, args.options);
    PrintWarnings(manifest.warnings);
    fs::path dir = PathFromUtf8(args.dir);
    std::error_code ec;
    // Tested first to give a plain message when a file stands where the folder should be.
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        throw Error("cannot write the manifest into " + args.dir + ": it is not a folder");
    // Makes missing parents too, and a folder that already exists is no error, so a second run can
    // write over the files of the first.
    fs::create_directories(dir, ec);
    if (ec) throw Error("cannot create the folder " + args.dir + ": " + ec.message());
    for (const WingetFile& f : manifest.files) {
        fs::path path = dir / PathFromUtf8(f.name);
        // This lets a folder pass, which is why the next line tests for one. Both come before
        // OutputFile, which makes its temporary file at once.
        CheckReplaceable(path, Utf8(path));
        if (fs::is_directory(path, ec)) throw Error(Utf8(path) + " is a folder; remove it or write elsewhere");
        // One OutputFile for each manifest file, living for one pass of the loop. If Write or
        // Commit throws, its destructor removes the temporary file. The path is printed after
        // Commit, so stdout lists finished files only.
        OutputFile out(path);
        out.Write({reinterpret_cast<const uint8_t*>(f.text.data()), f.text.size()});
        out.Commit();
        std::cout << Utf8(path) << "\n";
    }
    return EXIT_OK;
}

// ---- languages --------------------------------------------------------------------

struct LanguagesArgs {
    bool fit = false;
    std::string stub;
};

void DeclareLanguages(CLI::App& app, LanguagesArgs& args) {
    app.add_flag("--fit", args.fit,
                 "measure every text in the control that shows it (with the product name \"" +
                     Utf16ToUtf8(FIT_SAMPLE_PRODUCT) + "\"); fails when one does not fit with 10 % to spare");
    app.add_option("--stub", args.stub, "the stub whose controls are measured (with --fit)");
}

// text followed by spaces up to width characters (UTF-8 sequences count once), and at
// least one space.
std::string Padded(const std::string& text, size_t width) {
    size_t characters = 0;
    // In UTF-8 the bytes after the first of a sequence have the form 10xxxxxx, which the mask
    // turns into 0x80. Leaving them out counts characters: "é" is two bytes but counts as one.
    for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // "en" at width 8 gets six spaces. A text of ten characters gets one, which keeps the columns
    // apart but pushes the rest of its row to the right.
    return text + std::string(characters < width ? width - characters : 1, ' ');
}

// One line per measured text: the locale whose fonts measure it, its control's room and lines, the width it needs, the
// lines it wraps to at the room (pixels under Wine's fonts), its margin and the text (a line break in it as U+2028).
// The wizard's texts, then the remover's window's when the remover lies beside the stub.
int RunFit(const LanguageCatalog& catalog, const std::string& stubOption) {
    fs::path stubPath = FindStub(stubOption);
    std::optional<DialogTemplate> dialog = WizardDialog(ReadWholeFile(stubPath));
    if (!dialog) throw Error(Utf8(stubPath) + " holds no wizard dialog to measure");
    std::optional<DialogTemplate> remover;
    std::error_code ec;
    // A missing remover is no error and only leaves its rows out, while one that is there but has
    // no window to measure stops the command.
    if (fs::path program = stubPath.parent_path() / REMOVER_PROGRAM_NAME; fs::is_regular_file(program, ec)) {
        remover = WizardDialog(ReadWholeFile(program));
        if (!remover) throw Error(Utf8(program) + " holds no window to measure");
    }
    // The column names stand in the order in which row writes its fields below; a new column has
    // to go into both.
    std::cout << "tag\tlocale\tslot\tfont\troom\tlines\tneeds\twraps\tmargin\ttext\n";
    // The tightest fit of the whole table, wizard and remover together, with the language and slot
    // it was found at. It stays empty when nothing was measured.
    std::optional<SlotFit> smallest;
    std::string smallestAt;
    int cut = 0;
    // Prints one line of the table and keeps the running results, smallest and cut, that the end
    // of RunFit reports.
    auto row = [&](const BuiltInLanguage& l, const std::string& slot, const SlotFit& fit) {
        int wraps = WrappedLines(l.texts.langId, fit.titleFont, fit.shown, fit.room);
        std::string text = Utf16ToUtf8(fit.shown);
        // Keeps a text with line breaks on one row of the table. Each search starts from the front
        // again and the loop ends, since the replacement holds no CR LF itself.
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\u2028");
        // The margin is rounded down, so 9.97 % shows as 9 and not as the 10 it misses. For a
        // negative margin floor matters too: the cast alone would turn -0.5 % into 0, while floor
        // gives -1.
        std::cout << l.tag << "\t" << MeasuringLocale(l.texts.langId) << "\t" << slot << "\t"
                  << (fit.titleFont ? "title" : "dialog") << "\t" << fit.room << "\t" << fit.lines << "\t" << fit.need
                  << "\t" << wraps << "\t" << static_cast<int>(std::floor(fit.Margin() * 100)) << " %\t" << text
                  << "\n";
        // A text that does not fit does not stop the table. It is named on stderr and counted, and
        // the count decides the exit status at the end.
        if (!fit.Fits()) {
            std::cerr << "marrowby: " << l.tag << " " << slot << ": " << FitProblem(fit) << "\n";
            ++cut;
        }
        // Strictly smaller, so of several equal margins the first one measured is named.
        if (!smallest || fit.Margin() < smallest->Margin()) {
            smallest = fit;
            smallestAt = l.tag + " " + slot;
        }
    };
    for (const BuiltInLanguage& l : catalog.languages())
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s) {
            UiSlot slot = static_cast<UiSlot>(s);
            // A slot for which FitSlot returns nothing gets no row and cannot make the command
            // fail.
            std::optional<SlotFit> fit = FitSlot(*dialog, l.texts.langId, slot, l.texts.strings[s], FIT_SAMPLE_PRODUCT);
            if (fit) row(l, std::string(SLOT_KEYS[s]), *fit);
        }
    // These rows come from the same languages, measured in the remover's own window, and count
    // towards smallest and cut like the wizard's.
    if (remover)
        for (const BuiltInLanguage& l : catalog.languages())
            for (const RemoverFit& f : FitRemoverTexts(*remover, l.texts, SampleFor(FIT_SAMPLE_PRODUCT, u"1.0.0")))
                row(l, f.key, f.fit);
    if (smallest)
        std::cout << "smallest margin: " << static_cast<int>(std::floor(smallest->Margin() * 100)) << " % ("
                  << smallestAt << ")\n";
    return cut ? EXIT_FAILED : EXIT_OK;
}

int RunLanguages(const LanguagesArgs& args) {
    // LoadLanguages fills this in; the warning at the end uses it to say where translations were
    // looked for.
    std::string looked;
    LanguageCatalog catalog = LoadLanguages(&looked);
    // With --fit the table of measurements takes the place of the list. The stub option is read on
    // this path only.
    if (args.fit) return RunFit(catalog, args.stub);
    // The widths here must match those in the loop below, or the headings no longer stand over
    // their columns.
    std::cout << Padded("tag", 8) << Padded("langid", 9) << Padded("language", 23) << "name in the package\n";
    for (const BuiltInLanguage& l : catalog.languages())
        std::cout << Padded(l.tag, 8) << Padded(Hex(l.texts.langId, 4), 9) << Padded(l.englishName, 23)
                  << Utf16ToUtf8(l.texts.name) << "\n";
    // Missing translations are a warning and not a failure: the exit status is 0 either way.
    if (catalog.loaded())
        std::cout << "English is built in; the others are read from " << Utf8(catalog.folder()) << "\n";
    else
        std::cerr << "marrowby: warning: no translations in " << looked << "; English alone is available\n";
    return EXIT_OK;
}

// ---- preview ----------------------------------------------------------------------

const char* const PREVIEW_HELP =
    "Runs the installer under Wine on an Xvfb display of its own, in a scratch Wine prefix that is removed\n"
    "afterwards, and saves DIR/<language>/wizard-<page>.png for each language of the package: <language> is the\n"
    "language's built-in tag (en, de, zh-CN; see marrowby languages), else its LANGID (0x0436); <page> is\n"
    "license (only when the package has a license), destination, installing (held during a real install\n"
    "into the scratch prefix), done, and failed (an install into a folder where a folder stands in the way of\n"
    "the first file). Each language is shown under a locale (LC_ALL) for which the installer picks it; one\n"
    "for which none is known is skipped with a warning. Needs wine, wine32:i386 and xvfb; Japanese, Chinese and\n"
    "Korean pages need a CJK font (fonts-noto-cjk), Thai ones a Thai font with Latin letters (fonts-tlwg-loma-ttf),\n"
    "Hebrew and Arabic ones Noto's (fonts-noto-core). Exit status 1 when a page could not be saved.";

struct PreviewArgs {
    std::string installer, dir;
    // One item for each --lang, as typed; RunPreview turns them into LANGIDs.
    std::vector<std::string> languages;
};

void DeclarePreview(CLI::App& command, PreviewArgs& args) {
    command.footer(PREVIEW_HELP);
    command.add_option("installer", args.installer, "the installer")->required();
    command.add_option("-o,--output", args.dir, "the folder to save into: DIR/<language>/wizard-<page>.png")
        ->required();
    // An option that fills a vector would otherwise take the words after it as well: in "--lang de
    // setup.exe" the installer would become a second language. With extra arguments off, each
    // --lang takes one value.
    command
        .add_option("--lang", args.languages,
                    "only this language, which the package holds: a built-in tag (de) or a LANGID (0x0407); may "
                    "be given more than once")
        ->allow_extra_args(false);
}

int RunPreview(const PreviewArgs& args) {
#ifdef _WIN32
    (void)args;
    std::cerr << "marrowby: preview needs Linux with Wine and Xvfb; run it on a Linux machine\n";
    return EXIT_FAILED;
#else
    std::string looked;
    LanguageCatalog catalog = LoadLanguages(&looked);
    PreviewOptions options;
    for (const std::string& lang : args.languages) {
        // The --lang values are checked before Preview is called, so a mistyped one is a usage
        // error and costs no run under Wine.
        std::optional<uint16_t> langId = ParseLanguageOption(lang, catalog);
        if (!langId) {
            std::cerr << "marrowby: --lang " << lang
                      << ": neither a built-in tag (see marrowby languages) nor a LANGID such as 0x0407\n";
            return EXIT_USAGE;
        }
        // The text as typed goes along with the LANGID it stands for.
        options.languages.push_back({lang, *langId});
    }
    options.installer = PathFromUtf8(args.installer);
    options.output = PathFromUtf8(args.dir);
    // Lent by pointer; catalog lives until RunPreview returns, and so past the call to Preview.
    options.catalog = &catalog;
    options.driver = FindData("MARROWBY_PREVIEW_DRIVER", "preview-driver.exe", DataKind::File, &looked);
    return Preview(options, std::cout, std::cerr) ? EXIT_OK : EXIT_FAILED;
#endif
}

// ---- The table of commands --------------------------------------------------------

// Declares a command's options on its subcommand; what it returns runs the command
// with the values parsed into them.
using Declarer = std::function<int()> (*)(CLI::App&);

// Joins an options struct, its Declare and its Run into one function of type Declarer. Being
// template arguments, the three leave nothing to capture, so the table can hold a plain function
// pointer. The Args object lives on the heap because CLI11 refers to its fields from Declare until
// the parse, after this function has returned. The returned closure owns it, and Run reads it only
// when the closure is called, which main does after parsing.
template <class Args, void (*Declare)(CLI::App&, Args&), int (*Run)(const Args&)>
std::function<int()> Command(CLI::App& command) {
    auto args = std::make_shared<Args>();
    Declare(command, *args);
    return [args] { return Run(*args); };
}

// One command as main and UnknownCommand see it. Calling declare has two results: the options
// appear on the subcommand, and the caller gets the function that runs it.
struct CommandRow {
    const char* name;
    const char* description;
    Declarer declare;
};

// The order of the rows is the order in which main adds the subcommands and in which
// UnknownCommand lists the names. UnknownCommand also starts its search from the first row, so the
// table must not be empty.
const CommandRow COMMANDS[] = {
    {"build", "build an installer from a manifest", Command<BuildArgs, DeclareBuild, RunBuild>},
    {"sign", SIGN_SUMMARY, Command<SignArgs, DeclareSign, RunSign>},
    {"inspect", "show what an installer holds", Command<InspectArgs, DeclareInspect, RunInspect>},
    {"verify", "check that an installer is intact, within every limit, and made with this builder's stub",
     Command<VerifyArgs, DeclareVerify, RunVerify>},
    {"extract", "write the files an installer puts on a host (by default an x64 Windows 10 one) into a folder",
     Command<ExtractArgs, DeclareExtract, RunExtract>},
    {"winget", "write the winget manifest of an installer that reads the unattended switches",
     Command<WingetArgs, DeclareWinget, RunWinget>},
    {"languages", "list the built-in languages a manifest can pick by tag",
     Command<LanguagesArgs, DeclareLanguages, RunLanguages>},
    {"preview", "save a PNG of every wizard page in each of the installer's languages",
     Command<PreviewArgs, DeclarePreview, RunPreview>},
};

// The Levenshtein distance, kept in a single row: after pass i, row[j] is the number of edits that
// turn the first i bytes of a into the first j of b. It compares bytes, so case matters. Two
// swapped letters cost two edits: "biuld" is 2 away from "build".
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    // From an empty a, reaching the first j bytes of b takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous pass's row[j - 1], which the loop below has overwritten by the time
        // it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            // The cheapest of three steps: drop a[i - 1], insert b[j - 1], or put one in place of
            // the other, which costs nothing when they are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// CLI11 would only call an unknown command an argument it did not expect.
std::optional<std::string> UnknownCommand(int argc, char** argv) {
    // The first word that is not an option decides: a command's name gives nullopt, anything else
    // the message. Later words are not looked at, as they may be the command's own arguments.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Options before the command are passed over. When there is nothing else, as in "marrowby
        // --help", the loop runs out and the parser deals with them.
        if (arg.starts_with("-")) continue;
        std::string_view nearest = COMMANDS[0].name;
        std::string names;
        for (const CommandRow& command : COMMANDS) {
            if (arg == command.name) return std::nullopt;
            // A tie keeps the earlier row.
            if (EditDistance(arg, command.name) < EditDistance(arg, nearest)) nearest = command.name;
            names += (names.empty() ? "" : ", ") + std::string(command.name);
        }
        std::string message = "unknown command \"" + std::string(arg) + "\"";
        // "biuld" is two edits from "build" and gets the hint. "xyz" is four from its nearest
        // name, "sign", and gets only the list of commands.
        if (EditDistance(arg, nearest) <= 2) message += "; did you mean \"" + std::string(nearest) + "\"?";
        return message + " (the commands: " + names + "; see marrowby --help)";
    }
    return std::nullopt;
}

// ---- Failures ---------------------------------------------------------------------

// "cannot create directories /x/y: Permission denied" from libstdc++'s
// "filesystem error: cannot create directories: Permission denied [/x/y]".
std::string Sentence(const fs::filesystem_error& e) {
    std::string what = e.what(), reason = e.code().message();
    std::string_view operation = what;
    // 18 is the length of the prefix with its trailing space. A message that does not start with
    // it is kept whole.
    if (operation.starts_with("filesystem error: ")) operation.remove_prefix(18);
    // Cuts off the reason and the bracketed paths after it. When the reason does not occur in the
    // text, find returns npos and substr keeps everything.
    operation = operation.substr(0, operation.find(": " + reason));
    std::string message(operation);
    // The paths are added back without brackets. An operation on two paths, such as a rename,
    // names both.
    if (!e.path1().empty()) message += " " + Utf8(e.path1());
    if (!e.path2().empty()) message += " and " + Utf8(e.path2());
    return message + ": " + reason;
}

// The command's long option that a mistyped or shortened one most likely meant
// ("--out" for "--output"): one it begins, or one a couple of letters away.
std::optional<std::string> NearestOption(const CLI::App* command, const std::string& option) {
    // Needs at least two letters after the dashes, so "--o" gets no suggestion. The command is
    // null when the parser found no subcommand.
    if (!command || !option.starts_with("--") || option.size() < 4) return std::nullopt;
    std::optional<std::string> best;
    // One more than the largest distance accepted, so a candidate has to be 0, 1 or 2 edits away.
    size_t bestDistance = 3;
    for (const CLI::Option* candidate : command->get_options()) {
        // CLI11 gives the long names without their dashes, so they are put back before comparing.
        for (const std::string& name : candidate->get_lnames()) {
            std::string full = "--" + name;
            // A beginning counts as a perfect match, since its edit distance may be too large:
            // "--out" is three edits from "--output" and would be turned down. Among equals the
            // first option declared wins.
            size_t distance = full.starts_with(option) ? 0 : EditDistance(option, full);
            if (distance < bestDistance) {
                best = full;
                bestDistance = distance;
            }
        }
    }
    return best;
}

// A word on the command line that no command or option takes: an option is named as
// such (CLI11's own message lists every leftover word, the option's value first).
std::string ExtrasMessage(const CLI::App& app, const CLI::ExtrasError& e) {
    std::vector<std::string> extras = app.remaining(true);
    for (const CLI::App* sub : app.get_subcommands())
        for (const std::string& word : sub->remaining()) extras.push_back(word);
    // Decides whose options are searched for a suggestion and which help the message points to;
    // without a subcommand it is marrowby's own help.
    const CLI::App* command = app.get_subcommands().empty() ? nullptr : app.get_subcommands()[0];
    for (const std::string& word : extras) {
        // Plain words and a lone "-" are not options, so they are passed over; the first real
        // option found is the one reported.
        if (word.size() < 2 || word[0] != '-') continue;
        // Drops an attached value: "--ouput=a.exe" is reported as "--ouput". Without an "=" the
        // word stays whole.
        std::string option = word.substr(0, word.find('='));
        std::string message = "unknown option " + option;
        if (std::optional<std::string> nearest = NearestOption(command, option))
            message += "; did you mean " + *nearest + "?";
        return message + " (see marrowby " + (command ? command->get_name() + " " : std::string()) + "--help)";
    }
    // Reached when the leftover words include no option; CLI11's message names them.
    return e.what();
}

// Runs a command; what it throws becomes "marrowby: ..." lines on stderr and exit 1.
int RunReportingFailures(const std::function<int()>& run) {
    // The handler for std::exception has to stay last: filesystem_error and bad_alloc derive from
    // it and would otherwise lose their own messages.
    try {
        return run();
    } catch (const Error& e) {
        // An Error may carry several lines, and each gets the "marrowby: " prefix. An empty
        // message prints nothing, but the exit status is still 1.
        std::istringstream lines(e.what());
        for (std::string line; std::getline(lines, line);) std::cerr << "marrowby: " << line << "\n";
    } catch (const fs::filesystem_error& e) {
        std::cerr << "marrowby: " << Sentence(e) << "\n";
    } catch (const std::bad_alloc&) {
        std::cerr
            << "marrowby: there is not enough memory for this; close other programs or use a machine with more memory, "
               "and for a build, a smaller dictionary ([compression] dictionary_mib) needs less\n";
    } catch (const std::exception& e) {
        std::cerr << "marrowby: " << e.what() << "\n";
    }
    // Each handler above falls through to here; a command that returns normally has already left
    // with its own status.
    return EXIT_FAILED;
}

}  // namespace

// CLI11 throws out of its set-up only for a fault in the table above, which should abort.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
    // UTF-8 from here on, on Windows too.
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    // From here argv points into this vector, so it stays in scope until main ends.
    std::vector<char*> utf8Argv = ArgvPointers(arguments);
    argc = static_cast<int>(arguments.size());
    argv = utf8Argv.data();
    CLI::App app{"marrowby: builds self-extracting installers for Windows and reads them back", "marrowby"};
    // Exactly one command: none at all is a parse error, which ends as a usage error below.
    app.require_subcommand(1);
    // The two literals are joined at compile time, so MARROWBY_VERSION has to be a string literal.
    app.set_version_flag("--version", "marrowby " MARROWBY_VERSION);
    app.footer(EXIT_CODES);
    // Each subcommand beside the function that runs it, so that after the parse the one that was
    // given leads to its runner.
    std::vector<std::pair<CLI::App*, std::function<int()>>> commands;
    for (const CommandRow& row : COMMANDS) {
        CLI::App* command = app.add_subcommand(row.name, row.description);
        // This declares the options of each command and makes its Args, though only one command
        // will run; the parser has to know them before it starts.
        commands.emplace_back(command, row.declare(*command));
    }

    // Comes before the parse, so a mistyped command is named even when --help follows it.
    if (std::optional<std::string> unknown = UnknownCommand(argc, argv)) {
        std::cerr << "marrowby: " << *unknown << "\n";
        return EXIT_USAGE;
    }
    // ExtrasError is a kind of ParseError, so its handler has to come first to be reached.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        std::cerr << "marrowby: " << ExtrasMessage(app, e) << "\n";
        return EXIT_USAGE;
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version. Its exit prints their text and returns 0;
        // for a real error it prints the message and returns a code of its own, which becomes
        // EXIT_USAGE here.
        return app.exit(e) == 0 ? EXIT_OK : EXIT_USAGE;
    }
    // A subcommand converts to true when it was given on the command line. Its runner finds the
    // parsed values in the Args it owns.
    for (const auto& [command, run] : commands)
        if (*command) return RunReportingFailures(run);
    // A successful parse has found one command, so the loop is expected to return before this.
    return EXIT_FAILED;
}
