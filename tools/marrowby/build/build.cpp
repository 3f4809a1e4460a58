// The build: the stamped stub, the block compressed while its files are read, the
// trailer; then signing and the output.
#include "build/build.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "base/error.h"
#include "build/data_files.h"
#include "build/depfile.h"
#include "build/output.h"
#include "build/read_ahead.h"
#include "build/remover.h"
#include "manifest/manifest.h"
#include "os/file_io.h"
#include "os/platform.h"
#include "sign/signing.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The reading thread's buffers: enough to keep the encoder fed while a file is opened.
constexpr size_t READ_PIECE = 1 << 20;
constexpr size_t READ_PIECES = 4;

ProgressReporter::Style ProgressStyle(bool quiet) {
    if (quiet) return ProgressReporter::Style::Quiet;
    return StandardErrorIsTerminal() ? ProgressReporter::Style::Terminal : ProgressReporter::Style::Log;
}

std::string Percent(uint64_t part, uint64_t whole) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << (whole ? 100.0 * part / whole : 100.0) << "%";
    return s.str();
}

}  // namespace

BuiltInstaller WriteInstaller(const BuildPlan& plan, std::span<const uint8_t> stub, const std::string& stubName,
                              const Push& push, const Progress& progress) {
    CheckStub(stub, stubName);
    Stamp stamp = plan.stamp;
    VersionFields& version = stamp.version;
    if (version.originalFilename.empty()) version.originalFilename = "setup.exe";
    version.internalName = Utf8(PathFromUtf8(version.originalFilename).stem());
    Bytes stamped;
    try {
        stamped = StampStub(stub, stamp);
    } catch (const Error& e) {
        throw Error("cannot write the icon and version into the stub " + stubName + ": " + e.what());
    }
    // A block past the memory limit is refused before its contents are read.
    const BlockLayout layout = LayOutBlock(plan.package, std::min(MaxBlockSize(stamped.size()), PACKAGE_MEMORY_LIMIT),
                                           [](uint64_t size) { CheckPackageMemory(size, 0); });
    push(stamped);

    BlockSource source(layout);
    uint32_t sum = 0;  // the reading thread's until its end, which Next reports
    ReadAhead reader(
        [&](uint8_t* out, size_t capacity) {
            size_t n = source.Read(out, capacity);
            sum += ByteSum(out, static_cast<uint32_t>(n));
            return n;
        },
        READ_PIECE, READ_PIECES);
    uint64_t packed = CompressStream(
        layout.size, [&] { return reader.Next(); }, push, plan.lzma, progress);

    CheckPackageMemory(layout.size, packed);
    BuiltInstaller built;
    built.unpackedSize = static_cast<uint32_t>(layout.size);
    built.packedSize = static_cast<uint32_t>(packed);
    Bytes tail = InstallerTail(stamped.size() + packed, sum, built.unpackedSize, built.packedSize, plan.trailerBits);
    push(tail);
    built.size = stamped.size() + packed + tail.size();
    return built;
}

Bytes BuildInstaller(const BuildPlan& plan, std::span<const uint8_t> stub, const std::string& stubName,
                     const Progress& progress) {
    Bytes file;
    WriteInstaller(
        plan, stub, stubName,
        [&](std::span<const uint8_t> piece) { file.insert(file.end(), piece.begin(), piece.end()); }, progress);
    return file;
}

BuildReport BuildFromManifest(const BuildRequest& request, const Warn& warn) {
    double start = ProgressReporter::SteadySeconds();
    RemoveAbandonedTemporaryFolders();  // a killed signing's secrets
    std::string looked;
    LanguageCatalog languages = LoadLanguages(&looked);
    ManifestOptions options;
    options.languages = &languages;
    options.sourceDateEpoch = SourceDateEpochFromEnvironment();
    fs::path stubPath = FindStub(request.stub);
    Bytes stub = ReadWholeFile(stubPath);
    SignOptions signing = request.signing;
    bool sign = request.sign || !signing.signCommand.empty();
    if (request.sign && !signing.signCommand.empty())
        throw Error("give either --sign (osslsigncode with a key) or --sign-command, not both");
    if (sign) {
        signing.time = options.sourceDateEpoch;
        CheckSignOptions(signing);  // before the long compression
    }

    std::optional<DialogTemplate> wizard;
    try {
        wizard = WizardDialog(stub);
    } catch (const Error&) {
        // A stub that is no Windows program is refused by the build with its own message.
    }
    options.dialog = wizard ? &*wizard : nullptr;
    std::optional<DialogTemplate> removerWindow;
    std::error_code ec;
    if (fs::path program = stubPath.parent_path() / REMOVER_PROGRAM_NAME; fs::is_regular_file(program, ec)) {
        try {
            removerWindow = WizardDialog(ReadWholeFile(program));
        } catch (const Error&) {
            // A damaged remover is refused where the build takes it, with its own message.
        }
    }
    options.removerDialog = removerWindow ? &*removerWindow : nullptr;
    BuildPlan plan = LoadManifest(request.manifest, options);
    warn(plan.warnings);
    Bytes remover;
    if (plan.builtinRemover) remover = ReadWholeFile(FindRemover(stubPath));
    CheckOutputPath(request.output, plan, request.manifest, stubPath);
    std::string rule;
    if (!request.depfile.empty()) {  // before the long compression, as the output's own check
        CheckOutputPath(request.depfile, plan, request.manifest, stubPath, "the depfile");
        if (SameFile(request.depfile, request.output))
            throw Error("the depfile " + Utf8(request.depfile) + " is the output; name another file for it");
        // Its names too: what the build reads does not change while it runs.
        rule = DependencyRule(request.output, BuildInputs(plan, request.manifest, stubPath, languages.folder()));
    }
    if (plan.stamp.version.originalFilename.empty())
        plan.stamp.version.originalFilename = Utf8(request.output.filename());
    std::vector<std::string> warnings;
    if (plan.builtinRemover) {
        // The remover is signed as built, before it goes into the package: its data is a
        // file beside it, so nothing is attached to it after its signature. It gets the
        // installer's options (the same key, timestamp and signing time).
        if (sign) {
            try {
                remover = SignProgram(remover, signing, REMOVER_PROGRAM_NAME, &warnings);
            } catch (const Error& e) {
                throw Error(std::string("the builtin remover ") + REMOVER_PROGRAM_NAME + ": " + e.what());
            }
        }
        FillRemover(plan.package, remover, plan.removerMainArgs);
    }
    OutputFile output(request.output);
    ProgressReporter reporter(ProgressStyle(request.quiet), std::cerr);
    auto progress = [&](uint64_t in, uint64_t out, uint64_t total) { reporter.Update(in, out, total); };
    BuildReport report;
    if (sign) {  // the signer takes the whole file
        Bytes installer = BuildInstaller(plan, stub, Utf8(stubPath), progress);
        reporter.Finish();
        TrailerLocation trailer = LocateTrailer(installer);
        installer = SignInstaller(installer, signing, Utf8(request.output.filename()), &warnings);
        warn(warnings);
        output.Write(installer);
        report.built = {installer.size(), trailer.unpackedSize, trailer.packedSize};
    } else {
        report.built = WriteInstaller(
            plan, stub, Utf8(stubPath), [&](std::span<const uint8_t> piece) { output.Write(piece); }, progress);
        reporter.Finish();
    }
    output.Commit();
    if (!request.depfile.empty()) WriteDepfile(request.depfile, rule);
    report.entries = plan.package.entries.size();
    report.languages = plan.package.languages.size() - plan.languageCopies;
    report.languageCopies = plan.languageCopies;
    report.seconds = ProgressReporter::SteadySeconds() - start;
    return report;
}

std::string BuildSummary(const std::string& output, const BuildReport& report) {
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f s", report.seconds);
    const BuiltInstaller& built = report.built;
    return "wrote " + output + " (" + Size(built.size) + "): " + Count(report.entries, "entry", "entries") + ", " +
           Count(report.languages, "language", "languages") +
           (report.languageCopies ? " (and " + Count(report.languageCopies, "copy", "copies") + " under other LANGIDs)"
                                  : "") +
           "; " + Size(built.unpackedSize) + " compressed to " + Percent(built.packedSize, built.unpackedSize) +
           " in " + seconds;
}

}  // namespace marrowby
