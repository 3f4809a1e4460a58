/*
 * Signs a finished installer by running osslsigncode on private temporary files, and returns the
 * signed bytes only after a second run has verified them. SignInstaller checks the options first,
 * since later steps rely on that check, then writes the input out, builds the argument list,
 * signs, verifies and reads the result back. The TempFile objects own the files on disk, so every
 * way out of the function, a throw included, removes them. A digest match is enough to keep a file
 * that fails verification, and the caller then gets a warning.
 */
#include "signing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "container.h"
#include "file_io.h"
#include "error.h"
#include "process.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// A private temporary file (mode 0600, as mkstemp makes it), removed with the object.
class TempFile {
  public:
    // mkstemp replaces the XXXXXX in the string itself, so pattern holds the real name afterwards.
    // The descriptor is closed at once because only the name is needed: Write opens the file
    // again, and the signer gets it as an argument.
    TempFile(const fs::path& folder, const std::string& stem) {
        std::string pattern = (folder / ("." + stem + ".XXXXXX")).string();
        int fd = mkstemp(pattern.data());
        if (fd < 0) throw Error("cannot create a temporary file in " + folder.string() + ": " + std::strerror(errno));
        close(fd);
        path_ = pattern;
    }
    // The result is ignored because the file may already be gone: SignInstaller unlinks signed_
    // itself before the tool runs.
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& path() const { return path_; }
    void Write(std::span<const uint8_t> bytes) const {
        // Without O_CREAT this opens only a file that still exists, so the contents go into the
        // one mkstemp made, with its mode.
        int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
        bool ok = fd >= 0;
        for (size_t done = 0; ok && done < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A short write moves done forward and the loop goes on with the rest; a return of 0
            // counts as failure, or the loop might never end.
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        // close can report a write error that write itself did not, so its result counts too.
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) throw Error("cannot write " + path_.string() + ": " + std::strerror(errno));
    }

  private:
    fs::path path_;
};

// The tool's output is collected, not shown; this much of its end goes into a failure's message.
constexpr size_t TOOL_OUTPUT_SHOWN = 2000;

// The tool's output is collected, not shown.
ProgramRun RunTool(const std::vector<std::string>& args) {
    RunOptions options;
    options.installHint = "(Debian: apt-get install osslsigncode)";
    return RunProgram(args, options);
}

// The value after "label" up to the end of its line; empty when absent.
std::string LineValue(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return "";
    size_t colon = text.find(':', at), end = text.find('\n', at);
    // The colon must be on the label's own line. For "Current message digest  : AB12" the value is
    // "AB12"; without a colon before the line's end it is empty, not text from a later line.
    if (colon == std::string::npos || colon > end) return "";
    std::string value = text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    return value;
}

}  // namespace

// Either of cert and key sets pair, so a lone --cert passes the first test and is refused by the
// third, with the more exact message.
void CheckSignOptions(const SignOptions& o) {
    bool pair = !o.cert.empty() || !o.key.empty();
    if (o.pkcs12.empty() && !pair) throw Error("--sign needs --pkcs12 FILE, or --cert FILE and --key FILE");
    if (!o.pkcs12.empty() && pair) throw Error("give either --pkcs12 or --cert and --key, not both");
    if (pair && (o.cert.empty() || o.key.empty())) throw Error("--cert and --key go together");
    if (!o.passwordEnv.empty() && !o.passwordFile.empty())
        throw Error("give either --password-env or --password-file, not both");
    if (!o.passwordEnv.empty() && !std::getenv(o.passwordEnv.c_str()))
        throw Error("--password-env " + o.passwordEnv + ": the environment variable is not set");
    for (const std::string* file : {&o.pkcs12, &o.cert, &o.key, &o.passwordFile}) {
        std::error_code ec;
        // The error_code overload makes a failed lookup count as "not a file", so the user gets
        // this message and not a filesystem exception. A directory is refused too.
        if (!file->empty() && !fs::is_regular_file(*file, ec)) throw Error("cannot read " + *file + ": no such file");
    }
}

Bytes SignInstaller(std::span<const uint8_t> installer, const SignOptions& o, const fs::path& folder,
                    std::vector<std::string>* warnings) {
    CheckSignOptions(o);
    TempFile unsigned_(folder, "unsigned"), signed_(folder, "signed"), password(folder, "password");
    unsigned_.Write(installer);
    std::vector<std::string> args = {o.tool, "sign"};
    if (!o.pkcs12.empty())
        args.insert(args.end(), {"-pkcs12", o.pkcs12});
    else
        args.insert(args.end(), {"-certs", o.cert, "-key", o.key});
    if (!o.passwordEnv.empty()) {
        // Not null here: CheckSignOptions above has already refused a variable that is not set.
        const char* value = std::getenv(o.passwordEnv.c_str());
        password.Write(std::span(reinterpret_cast<const uint8_t*>(value), std::strlen(value)));
        args.insert(args.end(), {"-readpass", password.path().string()});
    } else if (!o.passwordFile.empty()) {
        args.insert(args.end(), {"-readpass", o.passwordFile});
    }
    args.insert(args.end(), {"-h", "sha256"});
    if (o.time) args.insert(args.end(), {"-time", std::to_string(*o.time)});
    if (!o.timestamp.empty()) args.insert(args.end(), {"-ts", o.timestamp});
    // osslsigncode refuses to write over an existing file.
    unlink(signed_.path().c_str());
    args.insert(args.end(), {"-in", unsigned_.path().string(), "-out", signed_.path().string()});
    ProgramRun sign = RunTool(args);
    if (sign.status != 0)
        throw Error("signing failed (" + o.tool + " sign):\n" + OutputTail(sign.output, TOOL_OUTPUT_SHOWN));

    ProgramRun verify = RunTool({o.tool, "verify", "-in", signed_.path().string()});
    if (verify.status != 0) {
        // A certificate this machine does not trust (self-signed, a private CA) fails the
        // chain check; the signature still has to cover the file as it is.
        std::string current = LineValue(verify.output, "Current message digest"),
                    calculated = LineValue(verify.output, "Calculated message digest");
        // Two missing lines would compare equal as empty strings, so an empty digest is refused
        // before the comparison.
        if (current.empty() || current != calculated)
            throw Error("the signed installer does not verify (" + o.tool + " verify):\n" +
                        OutputTail(verify.output, TOOL_OUTPUT_SHOWN));
        warnings->push_back(
            "the signature covers the installer, but its certificate chain is not trusted on this "
            "machine (a self-signed certificate or an unknown authority)");
    }
    // The bytes must be read before the return, since signed_ deletes its file when the function
    // ends.
    Bytes out = ReadWholeFile(signed_.path().string());
    if (ReadPeInfo(out).securityOffset == 0) throw Error("signing left no certificate table in the installer");
    return out;
}

}  // namespace marrowby
