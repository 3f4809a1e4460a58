// Writes an installer's entries out, as an installation on a chosen host would.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "container.h"
#include "error.h"
#include "filetime.h"
#include "inspect.h"
#include "text.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

void SetLastWriteTime(const fs::path& path, uint64_t filetime) {
    UnixTime time = UnixFromFileTime(filetime);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time.seconds;
    times[1].tv_nsec = time.nanoseconds;
    utimensat(AT_FDCWD, path.c_str(), times, 0);  // a time that cannot be set leaves the file as it is
}

// The entry's path under dir; refuses a name that would leave dir.
fs::path Target(const fs::path& dir, const std::u16string& name, bool directoryOnly, size_t index) {
    if (Problem p = CheckRelativeName(name, directoryOnly)) throw Error("entry " + std::to_string(index) + ": " + *p);
    return EntryPath(dir, Utf16ToUtf8(name));
}

void CreateFolders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw Error("cannot create the folder " + path.string() + ": " + ec.message());
}

}  // namespace

ExtractReport Extract(std::span<const uint8_t> file, const fs::path& dir, const ExtractOptions& options,
                      std::ostream& log) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        throw Error("cannot extract into " + dir.string() + ": it is a file, not a folder");
    if (!options.force && fs::is_directory(dir, ec) && !fs::is_empty(dir, ec))
        throw Error("the folder " + dir.string() +
                    " is not empty; extract into an empty or new folder, or add --force to write over what is there");
    Installer installer = ReadInstaller(file);
    ParsedBlock block = ReadBlock(installer.block);
    CodePage codePage(NamesCodePage(block.codePage, options));

    // The entries this host receives, and for each name the last of them: the one the
    // installer leaves there.
    std::vector<size_t> applicable;
    std::map<std::u16string, size_t> last;
    std::vector<std::u16string> names(block.entries.size());
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const ParsedEntry& e = block.entries[i];
        if (!AppliesToHost(e.flags, options.arch, options.osClass)) continue;
        // Decided on the decoded name, as the stub does: in a double-byte code page a
        // trail byte can be 0x5C without being a backslash.
        std::optional<std::string> decoded = codePage.DecodeStrict(e.name);
        if (!decoded)
            throw Error("entry " + std::to_string(i) + ": its name is no text in code page " +
                        std::to_string(codePage.number()) + "; the installer refuses the package as damaged");
        names[i] = *Utf8ToUtf16(*decoded);
        applicable.push_back(i);
        if (!(e.flags & FE_DIRECTORY_ONLY)) last[FoldedFileName(names[i])] = i;
    }

    ExtractReport report;
    for (size_t i : applicable) {
        const ParsedEntry& e = block.entries[i];
        bool directoryOnly = e.flags & FE_DIRECTORY_ONLY;
        fs::path path = Target(dir, names[i], directoryOnly, i);
        if (directoryOnly) {
            CreateFolders(names[i].ends_with(u'\\') ? path : path.parent_path());
            continue;
        }
        if (size_t winner = last[FoldedFileName(names[i])]; winner != i) {
            report.replaced.push_back("entry " + std::to_string(i) + " (" + Utf16ToUtf8(names[i]) +
                                      ") is replaced by entry " + std::to_string(winner) +
                                      " of the same name on this host; only entry " + std::to_string(winner) +
                                      " is written");
            continue;
        }
        if (uint64_t{e.dataOffset} + e.size > installer.block.size())
            throw Error("entry " + std::to_string(i) + ": its contents run past the end of the block");
        CreateFolders(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(installer.block.data() + e.dataOffset), e.size);
        out.close();
        if (!out) throw Error("cannot write " + path.string() + ": " + std::strerror(errno));
        SetLastWriteTime(path, e.lastWriteTime);
        ++report.files;
        log << path.string() << "\n";
    }
    return report;
}

}  // namespace marrowby
