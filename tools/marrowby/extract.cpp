// Writes an installer's entries out, as an installation on a chosen host would.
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
    std::string utf8 = Utf16ToUtf8(name);
    fs::path path = dir;
    for (size_t start = 0; start < utf8.size();) {
        size_t end = std::min(utf8.find('\\', start), utf8.size());
        path /= utf8.substr(start, end - start);
        start = end + 1;
    }
    return path;
}

}  // namespace

size_t Extract(std::span<const uint8_t> file, const fs::path& dir, const ExtractOptions& options, std::ostream& log) {
    CodePage codePage(options.codePage);
    Installer installer = ReadInstaller(file);
    ParsedBlock block = ReadBlock(installer.block);
    std::map<fs::path, size_t> written;
    size_t files = 0;
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const ParsedEntry& e = block.entries[i];
        uint32_t flags = NormalisedFlags(e.flags);
        if (options.arch && !(flags & FE_ARCH_MASK & options.arch)) continue;
        if (options.osClass && !((flags & FE_OS_MASK) >> FE_OS_SHIFT & options.osClass)) continue;
        bool directoryOnly = e.flags & FE_DIRECTORY_ONLY;
        // Decided on the decoded name, as the stub does: in a double-byte code page a
        // trail byte can be 0x5C without being a backslash.
        std::u16string name = *Utf8ToUtf16(codePage.Decode(e.name));
        fs::path path = Target(dir, name, directoryOnly, i);
        if (directoryOnly) {
            fs::create_directories(name.ends_with(u'\\') ? path : path.parent_path());
            continue;
        }
        if (uint64_t{e.dataOffset} + e.size > installer.block.size())
            throw Error("entry " + std::to_string(i) + ": its contents run past the end of the block");
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(installer.block.data() + e.dataOffset), e.size);
        out.close();
        if (!out) throw Error("cannot write " + path.string());
        SetLastWriteTime(path, e.lastWriteTime);
        auto [it, fresh] = written.emplace(path, i);
        if (!fresh) {
            log << "entry " << i << " replaces entry " << it->second << " of the same name; choose a host with "
                << "--arch and --os to extract one of them\n";
            it->second = i;
        } else {
            ++files;
        }
        log << path.string() << "\n";
    }
    return files;
}

}  // namespace marrowby
