// The system layer on Windows: the wide command line, UTF-16 paths, file times,
// temporary files, ^C.
#include <windows.h>
// After windows.h:
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <random>

#include "base/error.h"
#include "os/platform.h"
#include "os/windows_text.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The SID of the user this process runs as, "S-1-5-21-..."; empty when unknown.
std::wstring UserSid() {
    // TOKEN_QUERY is all that reading the user needs. Whichever later call fails, out stays empty
    // and the token is still closed.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    DWORD size = 0;
    // This first call is expected to fail: with no buffer it only reports the size needed. If size
    // stays 0, the test below skips the second call.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring out;
    wchar_t* text = nullptr;
    // The SID that TOKEN_USER points to lies inside buffer itself, so buffer has to live until the
    // SID has been turned into text. That text is allocated by the system, hence the LocalFree
    // once it is copied.
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        out = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return out;
}

// The objects below keep their handles as intptr_t, with -1 for none; this turns one back into
// what the API takes.
HANDLE Handle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

// Turns a system error code into text that fits at the end of a message: the system's "Access is
// denied.\r\n" for code 5 loses its line break and full stop. A code the system has no text for
// leaves text null and length 0, and comes out as "error" and its number. Inserts such as %1 are
// left as they stand, since no arguments are passed for them.
std::string WindowsError(unsigned long code) {
    wchar_t* text = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) return "error " + std::to_string(code);
    return WideToUtf8(message);
}

// The last error belongs to the thread and later API calls may replace it, so ask for it before
// any cleanup.
std::string LastWindowsError() {
    return WindowsError(GetLastError());
}

// Converts in two passes, the first only measuring. The length is passed explicitly, so the view
// needs no final null and none is counted in the result. Empty input returns early because the API
// takes a length of 0 as an error, not as an empty string.
std::string WideToUtf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The reverse of WideToUtf8, with the same two passes and the same early return. The size counts
// UTF-16 units, not characters: a four-byte UTF-8 sequence becomes two units. With flags 0,
// malformed bytes become replacement characters and do not make the call fail.
std::wstring Utf8ToWide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::vector<std::string> Utf8Arguments(int, char**) {
    // What the program prints is UTF-8; a console shows it as such.
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    // The parameters of main are ignored because they come in the process's ANSI code page, which
    // may not hold every character; the wide command line is split again instead. The array and
    // its strings are one allocation, so a single LocalFree releases them.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
    return out;
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
    std::wstring wideName = Utf8ToWide(name);
    // The two calls count differently: this one includes the final null, the next, when it
    // succeeds, does not. For "abc" they give 4 and then 3, and the resize drops the null. A
    // variable that is set but empty gives 1 here, so 0 means it is not set.
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(size);
    return WideToUtf8(value);
}

bool StandardErrorIsTerminal() {
    DWORD mode;
    // GetConsoleMode works only on a console handle, so it fails when stderr goes to a file or a
    // pipe.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

fs::path ProgramFolder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut short and the returned length equals the buffer's size,
        // so only a smaller length proves that the path is whole. Otherwise the buffer doubles,
        // 260 to 520 to 1040, and the call is made again.
        DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return fs::current_path();
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

uint64_t LastWriteFileTime(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        throw Error("cannot read the time of " + Utf8(path) + ": " + LastWindowsError());
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301. The unit is FILETIME's own, 100 ns steps since 1601 in
    // UTC, and SetLastWriteFileTime takes the same number back.
    return static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

bool SetLastWriteFileTime(const fs::path& path, uint64_t filetime) {
    // Backup semantics let this open a folder as well as a file. Asking only for the right to
    // write attributes leaves the contents out of reach.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME time{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
    // The two nulls leave the creation and last access times as they are.
    bool ok = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return ok;
}

namespace {

// Deletes what earlier builders left for this same stem. The pattern has to match the names the
// TemporaryFile constructor makes, six characters between the stem and the ending, as in
// ".app.exe.k3v9qa.marrowby"; change both together. Files that cannot be opened are passed over
// without an error.
void RemoveAbandonedTemporaryFiles(const fs::path& folder, const std::string& stem) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder / PathFromUtf8("." + stem + ".??????.marrowby")).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        // Opening it without sharing writes fails while its builder has it open for writing.
        HANDLE file = CreateFileW((folder / found.cFileName).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

}  // namespace

TemporaryFile::TemporaryFile(const fs::path& folder, const std::string& stem, bool secret, const std::string& failure) {
    std::string cannot = failure.empty() ? "cannot create a temporary file in " + Utf8(folder) : failure;
    RemoveAbandonedTemporaryFiles(folder, stem);
    // A secret one: full access for this user alone, as mkstemp's mode 0600.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring user = secret ? UserSid() : L"";
    // In the descriptor, P keeps the folder's inheritable entries out, so the one entry that
    // allows this SID full access (FA) is the whole list.
    if (!user.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW((L"D:P(A;;FA;;;" + user + L")").c_str(),
                                                                              SDDL_REVISION_1, &descriptor, nullptr))
        security.lpSecurityDescriptor = descriptor;
    std::random_device random;
    const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    DWORD error = ERROR_FILE_EXISTS;
    // Only a name that is already taken leads to another try, up to 100; any other error ends the
    // loop and is reported below.
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        std::string suffix;
        // 26 letters and 10 digits make 36 choices, about 2.2 billion suffixes. All are lower
        // case, since file names normally ignore case on Windows.
        for (int i = 0; i < 6; ++i) suffix += letters[random() % 36];
        path_ = folder / PathFromUtf8("." + stem + "." + suffix + ".marrowby");
        // Others may read it and a ^C may delete it while it is open; nobody else writes.
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(file);
            error = ERROR_SUCCESS;
        } else {
            error = GetLastError();
        }
    }
    if (descriptor) LocalFree(descriptor);
    // The code was saved in the loop because LocalFree may have changed the thread's last error
    // since.
    if (error != ERROR_SUCCESS) throw Error(cannot + ": " + WindowsError(error));
}

namespace {

constexpr wchar_t SCRATCH_PREFIX[] = L"marrowby-scratch.";
// Held open without delete sharing while the builder lives: one that can be deleted was
// left by a builder that is gone.
constexpr wchar_t SCRATCH_LOCK[] = L".locked";

fs::path SystemTemporaryFolder() {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // On success the length leaves out the final null; when the buffer is too small it is the size
    // needed, which is larger than MAX_PATH. That case and a failure, 0, both fall back to the
    // current folder.
    return length && length <= MAX_PATH ? fs::path(std::wstring(folder, length)) : fs::current_path();
}

}  // namespace

void RemoveAbandonedTemporaryFolders() {
    fs::path temp = SystemTemporaryFolder();
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((temp / (std::wstring(SCRATCH_PREFIX) + L"*")).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // A link or junction that bears the prefix is skipped, so that nothing is deleted through
        // it in a folder elsewhere.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        fs::path path = temp / found.cFileName;
        // Deleting the lock is the test itself. It fails while a living builder holds the file
        // open, and also when there is no lock yet, so a folder that another builder has just made
        // and not yet locked is left alone.
        if (DeleteFileW((path / SCRATCH_LOCK).c_str())) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

std::vector<std::string> EnvironmentWithout(const std::string& name) {
    std::vector<std::string> out;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return out;
    // The "=" keeps longer names apart: removing PATH drops "Path=C:\bin", whose first five
    // characters match "PATH=" in any case, but keeps "PATHEXT=.EXE", which begins "PATHE".
    std::wstring prefix = Utf8ToWide(name) + L"=";
    // The block is a run of null-terminated strings that ends with an empty one.
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
        // Names are the same in any case on Windows.
        if (CompareStringOrdinal(entry, static_cast<int>(std::min(wcslen(entry), prefix.size())), prefix.c_str(),
                                 static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
            out.push_back(WideToUtf8(entry));
    FreeEnvironmentStringsW(block);
    return out;
}

TemporaryFolder::TemporaryFolder() {
    RemoveAbandonedTemporaryFolders();
    fs::path temp = SystemTemporaryFolder();
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // In the descriptor below, OI and CI pass the entry on to files and folders made inside, and P
    // shuts out what the temporary folder would hand down.
    std::wstring user = UserSid();
    // Inherited by what is made in it, so that the signer's files are this user's alone too.
    if (!user.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             (L"D:P(A;OICI;FA;;;" + user + L")").c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        security.lpSecurityDescriptor = descriptor;
    std::random_device random;
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        path_ = temp / (SCRATCH_PREFIX + std::to_wstring(random() % 1000000000));
        error = CreateDirectoryW(path_.c_str(), &security) ? ERROR_SUCCESS : GetLastError();
    }
    if (descriptor) LocalFree(descriptor);
    if (error != ERROR_SUCCESS)
        throw Error("cannot create a temporary folder in " + Utf8(temp) + ": " + WindowsError(error));
    // The guard learns of the folder before the lock is made, so the folder is already in its care
    // during the steps that follow.
    guard_.RemoveTree(path_);
    HANDLE lock = CreateFileW((path_ / SCRATCH_LOCK).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        // Taken before remove_all, which may overwrite the last error. The folder is removed here
        // because a constructor that throws never gets its destructor run.
        std::string reason = LastWindowsError();
        std::error_code ec;
        fs::remove_all(path_, ec);
        throw Error("cannot create a temporary folder in " + Utf8(temp) + ": " + reason);
    }
    lock_ = reinterpret_cast<intptr_t>(lock);
}

TemporaryFolder::~TemporaryFolder() {
    // The lock goes first: it was opened without delete sharing, so remove_all could not delete it
    // while this handle is open. The guard is disarmed only after the removal.
    if (lock_ != -1) CloseHandle(Handle(lock_));
    std::error_code ec;
    fs::remove_all(path_, ec);
    guard_.Disarm();
}

TemporaryFile::~TemporaryFile() {
    if (handle_ != -1) CloseHandle(Handle(handle_));
    // kept_ is set only once RenameTo has succeeded, so a file that was never renamed, or whose
    // renaming failed, is deleted here.
    if (!kept_) DeleteFileW(path_.c_str());
}

void TemporaryFile::Write(std::span<const uint8_t> bytes, bool fromStart) {
    HANDLE file = Handle(handle_);
    // Moving to the start and cutting the file there drops the old contents, so a shorter second
    // version leaves no tail of the first. With no bytes given, the file ends up empty.
    if (fromStart && (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file)))
        throw Error("cannot write " + Utf8(path_) + ": " + LastWindowsError());
    for (size_t done = 0; done < bytes.size();) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls. The loop advances by what was really written, and a
        // write of 0 bytes is an error, as it would otherwise repeat forever.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30)), written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            throw Error("cannot write " + Utf8(path_) + ": " + LastWindowsError());
        done += written;
    }
}

void TemporaryFile::Close(bool) {
    // Windows has no mode bits that make a program runnable: any .exe is.
    if (handle_ == -1) return;
    HANDLE file = Handle(handle_);
    // Cleared before the close, so that neither a second Close nor the destructor closes the
    // handle again, even when the next line throws.
    handle_ = -1;
    if (!CloseHandle(file)) throw Error("cannot write " + Utf8(path_) + ": " + LastWindowsError());
}

void TemporaryFile::RenameTo(const fs::path& path) {
    // Closed first, so that a failed close throws before the file at path is replaced.
    Close();
    // Replaces an existing file. Without the flag that allows copying, a move to another volume
    // fails, so the temporary file has to be on the same volume as path.
    if (!MoveFileExW(path_.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw Error("cannot write " + Utf8(path) + ": " + LastWindowsError());
    kept_ = true;
    guard_.Disarm();
}

}  // namespace marrowby
