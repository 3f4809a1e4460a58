// Whole-file reads with the limit of the largest installer, and the names of file kinds
// for messages.
#include "os/file_io.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/limits.h"
#include "base/error.h"
#include "os/platform.h"

namespace marrowby {
namespace fs = std::filesystem;

Bytes ReadWholeFile(const fs::path& path, std::string_view what) {
    std::string name = what.empty() ? Utf8(path) : std::string(what) + " " + Utf8(path);
    std::error_code ec;
    // Checked before opening, since Linux lets a folder be opened for reading and fails only
    // later. If the check itself fails, the path counts as no folder and the open below reports
    // the reason.
    if (fs::is_directory(path, ec)) throw Error("cannot read " + name + ": it is a folder");
    // Opened at its end, so that tellg gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error("cannot open " + name + ": " + std::strerror(errno));
    std::streamoff size = in.tellg();
    // Twice what an installer may be: no input of a build comes near it.
    if (size < 0 || static_cast<uint64_t>(size) >= INSTALLER_LIMIT * 2)
        throw Error("cannot read " + name + ": not a file of a usable size");
    Bytes bytes(static_cast<size_t>(size));
    in.seekg(0);
    // A file that shrank since its size was taken fails here instead of giving a half-filled
    // buffer.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw Error("cannot read " + name);
    return bytes;
}

void WriteWholeFile(const fs::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the one check after it covers a failed open,
    // write and flush.
    out.close();
    if (!out) throw Error("cannot write " + Utf8(path) + ": " + std::strerror(errno));
}

// Goes by the type alone; not_found and unknown also get the last answer.
const char* FileTypeName(fs::file_type type) {
    if (type == fs::file_type::symlink) return "a symbolic link";
    if (type == fs::file_type::fifo) return "a FIFO";
    if (type == fs::file_type::socket) return "a socket";
    if (type == fs::file_type::character || type == fs::file_type::block) return "a device";
    return "neither a file nor a folder";
}

}  // namespace marrowby
