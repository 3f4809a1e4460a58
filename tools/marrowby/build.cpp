/*
 * Turns a build plan into an installer and checks where it may be written. WriteInstaller pushes
 * the stamped stub, the compressed block and the tail in that order, with a reading thread feeding
 * the encoder; BuildInstaller gathers the same pieces in memory. CheckOutputPath keeps the output
 * off the build's own inputs, and BuildInputs and DependencyRule describe those inputs as a make
 * rule. OutputFile takes the pieces and gives them the output's name only at Commit, so a caller
 * should commit only after WriteInstaller has returned.
 */
#include "build.h"

#include <algorithm>

#include "error.h"
#include "file_io.h"
#include "platform.h"
#include "read_ahead.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The reading thread's buffers: enough to keep the encoder fed while a file is opened.
constexpr size_t READ_PIECE = 1 << 20;
// Four pieces of 1 MiB, so 4 MiB in all.
constexpr size_t READ_PIECES = 4;

// weakly_canonical resolves the part of the path that exists and keeps the rest, so this also
// works for an output not yet written. If that fails, the path is only tidied as text.
fs::path Normal(const fs::path& path) {
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path.lexically_normal() : normal;
}

// When both exist, the file system decides, which also sees through links and different spellings.
// Otherwise only the paths can be compared.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return Normal(a) == Normal(b);
}

// Compares component by component, not as text: "/a/b" holds "/a/b/c" but not "/a/bc". The folder
// itself does not count as inside, because the path must have a component left over.
bool Inside(const fs::path& path, const fs::path& folder) {
    fs::path p = Normal(path), f = Normal(folder);
    auto [folderEnd, pathAt] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return folderEnd == f.end() && pathAt != p.end();
}

// The new installer is renamed over an existing output, which replaces whatever that
// name is: a device node, a FIFO or a symbolic link (not what it points to). Only a
// regular file (or a folder, refused with its own message) passes.
void CheckOutputKind(const fs::path& output, const std::string& named) {
    std::error_code ec;
    // symlink_status looks at the link itself; status would follow it and report the target's
    // type.
    fs::file_type type = fs::symlink_status(output, ec).type();
    if (ec || type == fs::file_type::not_found || type == fs::file_type::regular || type == fs::file_type::directory)
        return;
    throw Error(named + " is " + FileTypeName(type) +
                ", not a regular file; the installer would replace it: remove it or write the installer elsewhere");
}

}  // namespace

BuiltInstaller WriteInstaller(const BuildPlan& plan, std::span<const uint8_t> stub, const std::string& stubName,
                              const Push& push, const Progress& progress) {
    CheckStub(stub, stubName);
    // A copy, so the defaults filled in below do not change the plan. With no file name given, the
    // fields become "setup.exe" and "setup".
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
    // The first bytes go out only after the stub check, the stamping and the layout have
    // succeeded. Errors after this point leave the receiver with part of an installer.
    push(stamped);

    // The source refers to the layout, and the reader's function to source and sum. The reader is
    // declared last so that it is destroyed first, also when the encoder throws.
    BlockSource source(layout);
    uint32_t sum = 0;  // the reading thread's until its end, which Next reports
    ReadAhead reader(
        [&](uint8_t* out, size_t capacity) {
            size_t n = source.Read(out, capacity);
            // The sum of the pieces is the sum of the block, wherever the reader cuts it, since
            // unsigned addition wraps the same way in any grouping.
            sum += ByteSum(out, static_cast<uint32_t>(n));
            return n;
        },
        READ_PIECE, READ_PIECES);
    uint64_t packed = CompressStream(
        layout.size, [&] { return reader.Next(); }, push, plan.lzma, progress);

    // The check during layout had to pass 0 for the packed size; only now is the real one known.
    CheckPackageMemory(layout.size, packed);
    BuiltInstaller built;
    built.unpackedSize = static_cast<uint32_t>(layout.size);
    built.packedSize = static_cast<uint32_t>(packed);
    // The first argument is where the tail begins: behind the stamped stub and the region.
    Bytes tail = InstallerTail(stamped.size() + packed, sum, built.unpackedSize, built.packedSize);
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

void CheckOutputPath(const fs::path& output, const BuildPlan& plan, const fs::path& manifest, const fs::path& stub) {
    const std::string named = "the output " + Utf8(output);
    // Comes before the folder check, which follows links: a link to a folder is refused here as a
    // link.
    CheckOutputKind(output, named);
    std::error_code ec;
    if (fs::is_directory(output, ec))
        throw Error(named + " is a folder; name the installer to write in it, such as " + Utf8(output / "setup.exe"));
    if (SameFile(output, manifest)) throw Error(named + " is the manifest; write the installer elsewhere");
    if (SameFile(output, stub)) throw Error(named + " is the stub; write the installer elsewhere");
    for (const fs::path& input : plan.inputs)
        if (SameFile(output, input))
            throw Error(named + " is " + Utf8(input) + ", which goes into the package; write the installer elsewhere");
    for (const fs::path& folder : plan.inputFolders)
        if (Inside(output, folder))
            throw Error(named + " lies inside " + Utf8(folder) +
                        ", the [files] source folder, so the next build would package the installer; write it "
                        "elsewhere");
}

std::vector<fs::path> BuildInputs(const BuildPlan& plan, const fs::path& manifest, const fs::path& stub,
                                  const fs::path& translations) {
    std::vector<fs::path> inputs = {manifest, stub};
    std::error_code ec;
    if (fs::is_directory(translations, ec))
        for (const fs::directory_entry& entry : fs::directory_iterator(translations, ec))
            if (entry.path().extension() == ".toml") inputs.push_back(entry.path());
    inputs.insert(inputs.end(), plan.inputs.begin(), plan.inputs.end());
    for (const fs::path& root : plan.inputFolders) {
        // The folders are listed besides the files because adding or removing a file changes its
        // folder's time, which no file already listed would show.
        inputs.push_back(root);
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) inputs.push_back(it->path());
    }
    // Manifest and stub keep the first two places. The rest is sorted because the file system
    // lists entries in no fixed order, and because unique removes only neighbours.
    std::sort(inputs.begin() + 2, inputs.end());
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
    return inputs;
}

std::string DependencyRule(const fs::path& target, const std::vector<fs::path>& inputs) {
    auto escaped = [](const fs::path& path) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        std::u8string text = (ec ? path : absolute).lexically_normal().generic_u8string();
        std::string out;
        for (char8_t c : text) {
            if (c == ' ' || c == '#') out += '\\';
            if (c == '$') out += '$';
            out += static_cast<char>(c);
        }
        return out;
    };
    std::string rule = escaped(target) + ":";
    for (const fs::path& input : inputs) rule += " \\\n  " + escaped(input);
    return rule + "\n";
}

// A bare file name has an empty parent path, so "." stands in for the current folder.
OutputFile::OutputFile(const fs::path& path)
    : path_(path),
      file_(path.parent_path().empty() ? fs::path(".") : path.parent_path(), Utf8(path.filename()), false,
            "cannot write " + Utf8(path)) {
    file_.RemoveOnInterrupt();
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(std::span<const uint8_t> bytes) {
    file_.Write(bytes);
}

// The file is closed before it is renamed, and path_ is not touched until then.
void OutputFile::Commit() {
    file_.Close(true);
    file_.RenameTo(path_);
}

}  // namespace marrowby
