// What differs between Linux and Windows, each side in a file of its own
// (platform_posix.cpp, platform_win.cpp). Inside the builder every string is UTF-8;
// these functions turn it into what the system takes and back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/interrupt.h"

namespace marrowby {

// A path from UTF-8 and a path as UTF-8. On Windows libstdc++ would read a narrow string
// as the ANSI code page, so every path made from text goes through char8_t.
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// path, taken from folder when relative. On Windows a path that starts with two
// separators (\\?\C:\..., \\server\share\...) is absolute too, which libstdc++ does not see.
inline std::filesystem::path Resolve(const std::filesystem::path& folder, const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& text = path.native();
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (text.size() >= 2 && separator(text[0]) && separator(text[1])) return path;
#endif
    return folder / path;
}

// The command line as UTF-8 (on Windows from the wide command line, not argv, whose
// strings are in the ANSI code page). Also makes the console show UTF-8 output.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// An environment variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const std::string& name);

// Whether standard error is a terminal or console (the progress line is redrawn there)
// rather than a file or pipe (a line per tenth).
bool StandardErrorIsTerminal();

// The folder of the running program.
std::filesystem::path ProgramFolder();

// A file's last write time as a FILETIME (100 ns ticks since 1601). Throws Error.
uint64_t LastWriteFileTime(const std::filesystem::path& path);
// Sets it; false when it cannot be set.
bool SetLastWriteFileTime(const std::filesystem::path& path, uint64_t filetime);

// A new file folder/.<stem>.<random>.marrowby, created exclusively, open for writing; on Linux
// private to the user (mode 0600), on Windows only when secret (else it takes the
// folder's permissions, as the installer it becomes should). The destructor closes it
// and removes it unless it was renamed. When it cannot be made, the Error says
// `failure` (default: "cannot create a temporary file in <folder>"), then the reason.
// While open it is locked (Linux) or open for writing (Windows); one of the same stem
// that is neither was left by a builder that was killed, and is removed first.
class TemporaryFile {
  public:
    TemporaryFile(const std::filesystem::path& folder, const std::string& stem, bool secret = false,
                  const std::string& failure = {});
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Throws Error. Replaces what an earlier Write wrote when fromStart.
    void Write(std::span<const uint8_t> bytes, bool fromStart = false);
    // Closes it; executable: readable and runnable by everyone (an installer). Throws Error.
    void Close(bool executable = false);
    // Renames it to path, replacing a file there; from then on it is no longer removed.
    void RenameTo(const std::filesystem::path& path);  // throws Error
    // Until the object is gone or renamed: an interrupt (^C, SIGTERM, SIGHUP; a closed
    // console on Windows) removes this file before the program ends.
    void RemoveOnInterrupt() { guard_.RemoveFile(path_); }

  private:
    std::filesystem::path path_;
    intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
    bool kept_ = false;
    InterruptGuard guard_;
};

// A new folder marrowby-scratch.<random> in the system's temporary folder ($TMPDIR or
// /tmp; %TEMP%), private to the user (mode 0700 on Linux, this user alone on Windows), for
// what a signer must find by name: never in the output folder, which CI may upload. It is
// removed with all it holds by the destructor and by an interrupt; while it lives it holds
// a lock, so that a later builder can tell it from one whose builder was killed and remove
// it (RemoveAbandonedTemporaryFolders). Throws Error.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    intptr_t lock_ = -1;  // a descriptor holding a lock on the folder, or a Windows HANDLE
    InterruptGuard guard_;
};

// Removes the temporary folders of builders that were killed before they could (SIGKILL,
// a power cut): each build and sign starts with it. Never throws.
void RemoveAbandonedTemporaryFolders();

// This process's environment without the variable `name` ("NAME=value" each): what a
// program that must not see a secret in it is given.
std::vector<std::string> EnvironmentWithout(const std::string& name);

}  // namespace marrowby
