// Reading an installer back: inspect shows what it holds, verify checks it against
// every limit the stub relies on, extract writes its files out.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "block/package.h"

namespace marrowby {

struct ReadOptions {
    // The code page taken for the names of a package whose header records none (0: the
    // machine's ANSI code page); a recorded code page is always used.
    uint32_t codePage = 1252;
};

// The code page a package's names and license text are read in.
uint32_t NamesCodePage(uint16_t header, const ReadOptions& options);
// The header's code page for people: "65001", or 0 with the one the names are shown in.
std::string CodePageShown(uint16_t header, uint32_t used);

// The version of inspect's JSON: it grows when a key changes meaning or goes away.
// 2: the header's "reserved" became "code_page".
inline constexpr int JSON_FORMAT_VERSION = 2;

// Prints the trailer, the compression, the header, the settings, the languages and
// the entries, as text or as JSON, to out. Shows as much as can be read; returns
// false when the package could not be read to the end, and says why on err (in the
// JSON too).
bool Inspect(std::span<const uint8_t> file, const std::string& fileName, bool json, const ReadOptions& options,
             std::ostream& out, std::ostream& err);

struct AuthenticodeReport;

struct VerifyOptions : ReadOptions {
    std::span<const uint8_t> stub;  // this builder's stub, to compare with; empty: not compared
    std::string stubName;
    // An unsigned installer, or one whose signature does not cover it, is a problem too (CI gates).
    bool requireSignature = false;
    // The signature as the caller read it already; null: Verify reads it when it needs it.
    const AuthenticodeReport* signature = nullptr;
};

// Every way the installer breaks the format or a limit, one line each; empty when it
// is intact.
std::vector<std::string> Verify(std::span<const uint8_t> file, const VerifyOptions& options);

// The builtin remover of a package (its entry flagged FE_UNINSTALLER) and its data file,
// uninstall.dat, read back; nullopt for a package without one. problems says where the
// data is missing, damaged, or lists another product or other names than the package.
struct RemoverReport {
    size_t program = 0;
    std::string programName;                // as stored (the builder writes uninstall.exe)
    std::span<const uint8_t> programBytes;  // within blockBytes; empty when they run past it
    std::optional<size_t> data;
    std::optional<ParsedBlock> block;
    std::vector<std::string> problems;
};
std::optional<RemoverReport> ReadRemoverReport(const ParsedBlock& block, std::span<const uint8_t> blockBytes);

// In a signed installer the remover is signed too (the build signs it first, with the
// same options): each way it is not (no signature, one that does not cover its bytes or
// does not verify) as a line naming the entry. installerSigned = false: nothing to check.
std::vector<std::string> RemoverSignatureProblems(const RemoverReport& remover, bool installerSigned);

struct ExtractOptions : ReadOptions {
    // The host to extract for: what an x64 Windows 10 machine would receive, unless told.
    uint32_t arch = ARCH_X64;
    uint32_t osClass = OS_WIN10;
    bool force = false;  // write into a folder that is not empty
};

struct ExtractReport {
    size_t files = 0;                   // files written
    std::vector<std::string> replaced;  // entries a later entry of the same name replaces on the host
};

// Writes the entries for the host (files, and the folders of directory-only entries)
// under dir with their last-write times. Where two entries of one name apply, only the
// last is written, as it is the one the host ends up with. Throws Error.
ExtractReport Extract(std::span<const uint8_t> file, const std::filesystem::path& dir, const ExtractOptions& options,
                      std::ostream& log);

// Whether the installer writes an entry with these flags, as stored, on a host of that
// architecture (an ARCH_ bit) and OS class (an OS_ bit).
bool AppliesToHost(uint32_t flags, uint32_t arch, uint32_t osClass);

// An entry's name (UTF-8, parts split by backslashes) as a path below dir.
std::filesystem::path EntryPath(const std::filesystem::path& dir, std::string_view name);

}  // namespace marrowby
