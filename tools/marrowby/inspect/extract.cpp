// Writes an installer's entries out, as an installation on a chosen host would.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "pe/container.h"
#include "base/error.h"
#include "os/filetime.h"
#include "inspect/inspect.h"
#include "os/platform.h"
#include "os/text.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The entry's path under dir; refuses a name that would leave dir.
fs::path Target(const fs::path& dir, const std::u16string& name, bool directoryOnly, size_t index) {
    if (Problem p = CheckRelativeName(name, directoryOnly)) throw Error("entry " + std::to_string(index) + ": " + *p);
    return EntryPath(dir, Utf16ToUtf8(name));
}

void CreateFolders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw Error("cannot create the folder " + Utf8(path) + ": " + ec.message());
}

// Refuses a file where the folder should be, and a folder that holds something unless
// told to write over it.
void CheckDestination(const fs::path& dir, bool force) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        throw Error("cannot extract into " + Utf8(dir) + ": it is a file, not a folder");
    if (!force && fs::is_directory(dir, ec) && !fs::is_empty(dir, ec))
        throw Error("the folder " + Utf8(dir) +
                    " is not empty; extract into an empty or new folder, or add --force to write over what is there");
}

// The entries the host receives, with their decoded names, and for each name the last
// of them: the one the installer leaves there.
struct HostEntries {
    std::vector<size_t> applicable;
    std::map<std::u16string, size_t> last;  // by folded name
    std::vector<std::u16string> names;      // by entry index
};

HostEntries EntriesForHost(const ParsedBlock& block, const CodePage& codePage, const ExtractOptions& options) {
    HostEntries host;
    host.names.resize(block.entries.size());
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const ParsedEntry& e = block.entries[i];
        if (!AppliesToHost(e.flags, options.arch, options.osClass)) continue;
        // Decided on the decoded name, as the stub does: in a double-byte code page a
        // trail byte can be 0x5C without being a backslash.
        std::optional<std::string> decoded = codePage.DecodeStrict(e.name);
        if (!decoded)
            throw Error("entry " + std::to_string(i) + ": its name is no text in code page " +
                        std::to_string(codePage.number()) + "; the installer refuses the package as damaged");
        host.names[i] = *Utf8ToUtf16(*decoded);
        host.applicable.push_back(i);
        if (!(e.flags & FE_DIRECTORY_ONLY)) host.last[FoldedFileName(host.names[i])] = i;
    }
    return host;
}

void WriteFile(const fs::path& path, const ParsedEntry& e, const Bytes& block, size_t index) {
    if (uint64_t{e.dataOffset} + e.size > block.size())
        throw Error("entry " + std::to_string(index) + ": its contents run past the end of the block");
    CreateFolders(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.data() + e.dataOffset), e.size);
    out.close();
    if (!out) throw Error("cannot write " + Utf8(path) + ": " + std::strerror(errno));
    SetLastWriteFileTime(path, e.lastWriteTime);  // a time that cannot be set leaves the file as it is
}

}  // namespace

ExtractReport Extract(std::span<const uint8_t> file, const fs::path& dir, const ExtractOptions& options,
                      std::ostream& log) {
    CheckDestination(dir, options.force);
    Installer installer = ReadInstaller(file);
    ParsedBlock block = ReadBlock(installer.block);
    CodePage codePage(NamesCodePage(block.codePage, options));
    HostEntries host = EntriesForHost(block, codePage, options);

    ExtractReport report;
    for (size_t i : host.applicable) {
        const ParsedEntry& e = block.entries[i];
        bool directoryOnly = e.flags & FE_DIRECTORY_ONLY;
        fs::path path = Target(dir, host.names[i], directoryOnly, i);
        if (directoryOnly) {
            CreateFolders(host.names[i].ends_with(u'\\') ? path : path.parent_path());
            continue;
        }
        if (size_t winner = host.last[FoldedFileName(host.names[i])]; winner != i) {
            report.replaced.push_back("entry " + std::to_string(i) + " (" + Utf16ToUtf8(host.names[i]) +
                                      ") is replaced by entry " + std::to_string(winner) +
                                      " of the same name on this host; only entry " + std::to_string(winner) +
                                      " is written");
            continue;
        }
        WriteFile(path, e, installer.block, i);
        ++report.files;
        log << Utf8(path) << "\n";
    }
    return report;
}

}  // namespace marrowby
