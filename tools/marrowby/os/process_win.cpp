// Running programs on Windows: CreateProcessW with a quoted UTF-16 command line, in a
// job object that a timeout (and a contained program's exit) ends as a whole, the output
// through a temporary file that is deleted when closed, of which only the tail is read.
#include <windows.h>

#include <algorithm>

#include "base/error.h"
#include "os/platform.h"
#include "os/process.h"
#include "os/windows_text.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// One argument as the C runtime's command line parser reads it back: quoted when it
// holds a space, a tab or a quote, backslashes doubled before a quote.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool IsBatch(const fs::path& program) {
    std::wstring extension = program.extension().native();
    for (const wchar_t* batch : {L".bat", L".cmd"})
        if (CompareStringOrdinal(extension.c_str(), -1, batch, -1, TRUE) == CSTR_EQUAL) return true;
    return false;
}

// One word of a batch file's command line as cmd.exe reads it: in double quotes, inside
// which a blank, & | < > ^ ( ) and (expansion being off) ! are plain text; the backslashes
// before the closing quote doubled, for a program the batch file hands %1 on to. cmd.exe
// has no quoting for '"', for '%' (it expands variables inside quotes too) or for a line
// break, so a word with one is refused. Throws Error.
std::wstring BatchQuoted(const std::wstring& word, const std::string& program) {
    if (word.find_first_of(L"\"%\r\n") != std::wstring::npos)
        throw Error("cannot start " + program + ": cmd.exe, which runs a batch file, cannot be given " +
                    WideToUtf8(word) +
                    " as it is (cmd.exe cannot quote '\"', '%' or a line break); run a program in its place, such "
                    "as powershell -NoProfile -File sign.ps1 {}, or give the file another name");
    size_t backslashes = 0;
    while (backslashes < word.size() && word[word.size() - 1 - backslashes] == L'\\') ++backslashes;
    return L"\"" + word + std::wstring(backslashes, L'\\') + L"\"";
}

class Handle {
  public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (h_) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HANDLE h_;
};

std::vector<std::wstring> Extensions() {
    std::string text = EnvironmentValue("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    std::vector<std::wstring> out;
    for (size_t start = 0; start <= text.size();) {
        size_t end = std::min(text.find(';', start), text.size());
        if (end > start) out.push_back(Utf8ToWide(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

bool IsFile(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The file `candidate` names as Windows would run it: as it is when it has an extension
// of PATHEXT, else with the first of them that exists.
std::optional<fs::path> Runnable(const fs::path& candidate, const std::vector<std::wstring>& extensions) {
    std::wstring extension = candidate.extension().native();
    for (const std::wstring& known : extensions)
        if (!extension.empty() && CompareStringOrdinal(extension.c_str(), -1, known.c_str(), -1, TRUE) == CSTR_EQUAL)
            return IsFile(candidate) ? std::optional(candidate) : std::nullopt;
    for (const std::wstring& known : extensions) {
        fs::path withExtension = candidate;
        withExtension += known;
        if (IsFile(withExtension)) return withExtension;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> FindProgram(const std::string& name) {
    fs::path program = PathFromUtf8(name);
    std::vector<std::wstring> extensions = Extensions();
    if (name.find_first_of("/\\:") != std::string::npos) return Runnable(program, extensions);
    std::string dirs = EnvironmentValue("PATH").value_or("");
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = std::min(dirs.find(';', start), dirs.size());
        if (end > start) {
            std::string dir = dirs.substr(start, end - start);
            if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
            if (std::optional<fs::path> found = Runnable(PathFromUtf8(dir) / program, extensions)) return found;
        }
        start = end + 1;
    }
    return std::nullopt;
}

ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options) {
    auto cannot = [&](const std::string& what) {
        return Error("cannot start " + args[0] + ": " + what + ": " + LastWindowsError());
    };
    std::optional<fs::path> program = FindProgram(args[0]);
    if (!program)
        throw Error(args[0] + " is not installed" + (options.installHint.empty() ? "" : " " + options.installHint));

    // The output file: inherited by the program as its stdout and stderr, gone once closed.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"mby", 0, name))
        throw cannot("no temporary file");
    Handle out(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!out) {
        DeleteFileW(name);
        throw cannot("no temporary file");
    }
    Handle in(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

    // Windows has no name for an inherited pipe that a program could open as a file.
    std::optional<TemporaryFile> secret;
    if (!options.secret.empty()) {
        secret.emplace(options.secretFolder, "secret", true);
        secret->Write(std::span(reinterpret_cast<const uint8_t*>(options.secret.data()), options.secret.size()));
        secret->Close();
    }
    std::vector<std::wstring> words = {program->native()};
    for (size_t i = 1; i < args.size(); ++i)
        words.push_back(args[i] == "{secret}" && secret ? secret->path().native() : Utf8ToWide(args[i]));
    std::wstring commandLine, application = program->native();
    if (IsBatch(*program)) {
        // CreateProcess would hand a batch file to cmd.exe with the words quoted for the C
        // runtime, whose quoting cmd.exe does not share (R&D splits, a&ver& runs ver). It runs
        // in cmd.exe explicitly: /s takes the text between the outer quotes as it is, /d
        // skips AutoRun commands, /v:off keeps ! plain.
        wchar_t system[MAX_PATH + 1];
        UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
        if (!length || length > MAX_PATH) throw cannot("no system folder");
        application = std::wstring(system, length) + L"\\cmd.exe";
        commandLine = L"cmd.exe /d /v:off /s /c \"";
        for (size_t i = 0; i < words.size(); ++i) commandLine += (i ? L" " : L"") + BatchQuoted(words[i], args[0]);
        commandLine += L"\"";
    } else {
        for (size_t i = 0; i < words.size(); ++i) commandLine += (i ? L" " : L"") + Quoted(words[i]);
    }
    std::wstring environment;
    for (const std::string& variable : options.environment) environment += Utf8ToWide(variable) + L'\0';
    environment += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = out.get();
    PROCESS_INFORMATION info{};
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW;
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        options.environment.empty() ? nullptr : environment.data(), nullptr, &startup, &info))
        throw cannot("CreateProcess");
    Handle process(info.hProcess), thread(info.hThread);
    // In a job of its own, so that a timeout also ends what it started.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job) AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());

    ProgramRun run;
    DWORD limit = options.timeoutSeconds > 0 ? static_cast<DWORD>(options.timeoutSeconds * 1000) : INFINITE;
    if (WaitForSingleObject(process.get(), limit) == WAIT_TIMEOUT) {
        run.timedOut = true;
        if (job) TerminateJobObject(job.get(), 1);
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
    }
    // What it left running ends with it (the job holds every process it started).
    if (options.contained && job) TerminateJobObject(job.get(), 1);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    run.status = run.timedOut ? -1 : static_cast<int>(code);

    LARGE_INTEGER size{}, from{};
    GetFileSizeEx(out.get(), &size);
    if (options.outputKept && size.QuadPart > static_cast<LONGLONG>(options.outputKept))
        from.QuadPart = size.QuadPart - static_cast<LONGLONG>(options.outputKept);
    SetFilePointerEx(out.get(), from, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(out.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    return run;
}

}  // namespace marrowby
