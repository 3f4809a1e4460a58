// Signing with osslsigncode (a key file or a PKCS#11 token), the password handed over
// through a pipe, the result checked.
#include "sign/signing.h"

#include <cstring>

#include "pe/authenticode.h"
#include "pe/container.h"
#include "pe/signature_check.h"
#include "os/file_io.h"
#include "base/error.h"
#include "inspect/inspect.h"
#include "os/platform.h"
#include "os/process.h"
#include "sign/sign_command.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The tool's output is collected, not shown; this much of its end goes into a failure's message.
constexpr size_t TOOL_OUTPUT_SHOWN = 2000;

// The tool's output is collected, not shown. The variable that holds the password is
// not in its environment: it has the password from the pipe, and what it starts (an
// engine, a PKCS#11 module's helpers) need not see it.
ProgramRun RunTool(const std::vector<std::string>& args, const SignOptions& sign, const std::string& secret = {},
                   const fs::path& secretFolder = {}) {
    RunOptions options;
    // RunProgram adds this to its message when the tool is not found.
    options.installHint = "(Debian: apt-get install osslsigncode)";
    if (!sign.passwordEnv.empty()) options.environment = EnvironmentWithout(sign.passwordEnv);
    options.secret = secret;
    options.secretFolder = secretFolder;
    options.contained = true;
    options.outputKept = SIGNER_OUTPUT_KEPT;
    return RunProgram(args, options);
}

// The value after "label" up to the end of its line; empty when absent.
std::string LineValue(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return "";
    // The colon must lie on the label's own line; otherwise a line without one would return a
    // value from a later line.
    size_t colon = text.find(':', at), end = text.find('\n', at);
    if (colon == std::string::npos || colon > end) return "";
    std::string value = text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    // For "Current message digest : AB12" this leaves "AB12". A value of blanks only becomes
    // empty: the first erase removes it all, and the second then starts at npos + 1, which is 0.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    return value;
}

bool IsUri(const std::string& value) {
    return value.starts_with("pkcs11:");
}

// RFC 7512 lets a URI carry the PIN; it would then show in `ps` and in messages.
bool CarriesPin(const std::string& uri) {
    for (size_t at = uri.find("pin-value"); at != std::string::npos; at = uri.find("pin-value", at + 1)) {
        // The name counts only as a whole attribute, after a separator and before "=".
        // "pkcs11:object=k?pin-value=1234" matches through the "?", while "object=my-pin-value"
        // does not, since a "-" stands in front. The search goes on after a miss, as a later place
        // may still match.
        char before = at ? uri[at - 1] : ':';
        if ((before == ':' || before == ';' || before == '?' || before == '&') && uri.compare(at + 9, 1, "=") == 0)
            return true;
    }
    return false;
}

bool Says(const std::string& output, const char* text) {
    return output.find(text) != std::string::npos;
}

// osslsigncode's and the PKCS#11 engine's words for what went wrong, as a sentence that
// names the option to look at; empty when they say nothing known.
std::string Explain(const std::string& output, const SignOptions& options) {
    // Names the option the password came from, not the password, so it can go into messages. It is
    // empty when neither option was given, which changes the advice below.
    std::string pin = !options.passwordEnv.empty()    ? "--password-env " + options.passwordEnv
                      : !options.passwordFile.empty() ? "--password-file " + options.passwordFile
                                                      : "";
    // The first match decides, so the PIN problems come first: a refused PIN may be followed by
    // further errors, such as a key that was not found.
    if (Says(output, "PIN incorrect") || Says(output, "CKR_PIN_INCORRECT"))
        return "the token refused the PIN" + (pin.empty() ? std::string() : " from " + pin) +
               " (a wrong PIN; tokens lock after a few wrong tries)";
    if (Says(output, "PIN locked") || Says(output, "CKR_PIN_LOCKED"))
        return "the token's PIN is locked after too many wrong tries; unlock it with the token's own tools";
    if (Says(output, "Unable to load PKCS#11 module") || Says(output, "Unable to load module"))
        return "--pkcs11-module " + options.pkcs11Module + ": this is no PKCS#11 library that can be loaded";
    if (Says(output, "The certificate was not found at") || Says(output, "Failed to load certificate pkcs11:"))
        return "--cert " + options.cert + ": the token holds no certificate that this URI names";
    // "object not found" is a general phrase, so it is tied to the key only when the key is in a
    // token.
    if (IsUri(options.key) && (Says(output, "The private key was not found at") || Says(output, "object not found")))
        return "--key " + options.key + ": the token holds no private key that this URI names" +
               (pin.empty() ? std::string(" (or it needs a PIN: give --password-env or --password-file)") : "");
    // Without a password option the advice is to give one; with one, that its password does not
    // open the file.
    if (!options.pkcs12.empty() && (Says(output, "Wrong password?") || Says(output, "mac verify failure")))
        return "--pkcs12 " + options.pkcs12 +
               (pin.empty() ? std::string(": it needs a password; give --password-env or --password-file")
                            : ": the password from " + pin + " does not open it");
    if (Says(output, "consistency of a private key") || Says(output, "key values mismatch"))
        return "--key " + options.key + " is not the key of the certificate in --cert " + options.cert +
               " (their public keys differ)";
    if (!options.timestamp.empty() && (Says(output, "timestamping failed") || Says(output, "Time-Stamp Authority"))) {
        // Tells a server that was not reached from one that answered without a usable timestamp.
        bool unreached = Says(output, "Couldn't connect") || Says(output, "Connection refused") ||
                         Says(output, "Failed to get data") || Says(output, "Could not resolve");
        return "--timestamp " + options.timestamp + ": " +
               (unreached ? "the timestamp server cannot be reached"
                          : "the timestamp server did not give a timestamp") +
               "; try again, or name another server";
    }
    if (Says(output, "no such engine") || Says(output, "Failed to load engine"))
        return "--pkcs11-module needs OpenSSL's PKCS#11 engine, which osslsigncode cannot load (Debian: apt-get "
               "install libengine-pkcs11-openssl)";
    // Sign then shows the tool's own output without a sentence in front.
    return "";
}

// A certificate in a file that Windows would refuse for code signing is refused before the
// signer runs (a token's PIN tries, a signing service's quota). One in a token or a
// PKCS#12 file is checked in the signature made with it.
void CheckSignerCertificate(const SignOptions& options) {
    if (options.cert.empty() || IsUri(options.cert)) return;
    // The certificates of --cert come first and those of --chain after them, in the order in which
    // CodeSigningProblem receives them.
    std::vector<Bytes> certificates;
    for (const std::string* file : {&options.cert, &options.chain})
        if (!file->empty())
            for (Bytes& der : CertificatesInFile(ReadWholeFile(PathFromUtf8(*file))))
                certificates.push_back(std::move(der));
    // There are two ways to fail: an Error thrown by the check is passed on with the option's name
    // in front, while a returned text is a reason for which Windows refuses the certificate.
    std::optional<std::string> problem;
    try {
        problem = CodeSigningProblem(certificates);
    } catch (const Error& e) {
        throw Error("--cert " + options.cert + ": " + e.what());
    }
    if (problem) throw Error("--cert " + options.cert + ": " + *problem + "; Windows refuses code signed with it");
}

}  // namespace

// The options that conflict with --sign-command. The signing time, append and the timeout are not
// among them, so they can be given together with a command.
bool AnyKeyOption(const SignOptions& options) {
    return !options.pkcs12.empty() || !options.cert.empty() || !options.key.empty() || !options.pkcs11Module.empty() ||
           !options.chain.empty() || !options.passwordEnv.empty() || !options.passwordFile.empty() ||
           !options.timestamp.empty();
}

// Throws at the first problem and returns nothing. Sign calls it before any other work, so a wrong
// combination is reported before a file is written or a tool started.
void CheckSignOptions(const SignOptions& options) {
    if (!options.signCommand.empty()) {
        if (AnyKeyOption(options))
            throw Error(
                "--sign-command signs by itself: give either it or --sign with the key options (--pkcs12, "
                "--cert, --key, --pkcs11-module, --chain, --password-env, --password-file, --timestamp)");
        // Written as a negated comparison so that NaN is refused as well.
        if (!(options.signTimeoutSeconds > 0)) throw Error("--sign-timeout must be more than 0 seconds");
        // Called only for the errors it throws; the words are split again when the command runs.
        SplitCommand(options.signCommand);
        return;
    }
    // Must stay ahead of the checks below, since their messages quote --key and --cert in full and
    // would show the PIN.
    for (const auto& [option, value] : {std::pair{"--key", &options.key}, std::pair{"--cert", &options.cert}})
        if (IsUri(*value) && CarriesPin(*value))
            throw Error(std::string(option) +
                        ": the URI carries the PIN (pin-value), which would show on command lines and in messages; "
                        "take it out and give the PIN through --password-env or --password-file");
    // True when either one is given, so that half a pair gets its own message below and not the
    // general one about missing options.
    bool pair = !options.cert.empty() || !options.key.empty();
    if (options.pkcs12.empty() && !pair)
        throw Error(
            "--sign needs --pkcs12 FILE, or --cert FILE and --key FILE, or --pkcs11-module PATH with --key "
            "'pkcs11:...' and --cert");
    if (!options.pkcs12.empty() && pair) throw Error("give either --pkcs12 or --cert and --key, not both");
    if (pair && (options.cert.empty() || options.key.empty())) throw Error("--cert and --key go together");
    // This check and the next tie the two together: a key in a token needs the module, and the
    // module needs a key in a token.
    if (IsUri(options.key) && options.pkcs11Module.empty())
        throw Error("--key " + options.key +
                    ": a key in a token needs --pkcs11-module PATH, the token's PKCS#11 library");
    if (!options.pkcs11Module.empty() && !IsUri(options.key))
        throw Error("--pkcs11-module goes with --key 'pkcs11:...', the URI of the key in the token");
    // The reverse is allowed: a certificate in a file may go with a key in a token.
    if (IsUri(options.cert) && !IsUri(options.key))
        throw Error("--cert " + options.cert +
                    ": a certificate from a token goes with a key in it (--key 'pkcs11:...')");
    if (!options.passwordEnv.empty() && !options.passwordFile.empty())
        throw Error("give either --password-env or --password-file, not both");
    if (!options.passwordEnv.empty() && !EnvironmentValue(options.passwordEnv))
        throw Error("--password-env " + options.passwordEnv + ": the environment variable is not set");
    for (const auto& [option, file] :
         {std::pair{"--pkcs12", &options.pkcs12}, std::pair{"--cert", &options.cert}, std::pair{"--key", &options.key},
          std::pair{"--pkcs11-module", &options.pkcs11Module}, std::pair{"--chain", &options.chain},
          std::pair{"--password-file", &options.passwordFile}}) {
        // Filled by is_regular_file instead of an exception, so an unreadable path ends in the
        // message below. Token URIs name no file and are skipped; a folder is refused like a
        // missing file.
        std::error_code ec;
        if (!file->empty() && !IsUri(*file) && !fs::is_regular_file(PathFromUtf8(*file), ec))
            throw Error(std::string(option) + " " + *file + ": no such file");
    }
}

namespace {

// The checks of CheckSignedProgram; the signature read, for what the caller checks more.
AuthenticodeReport CheckSigned(std::span<const uint8_t> before, std::span<const uint8_t> after, const std::string& who,
                               const std::string& what) {
    // The checks go from the layout to the content: where the certificate table lies, what stands
    // in front of it, which bytes changed, and last the signature itself. The later ones index
    // into `after` and rely on the bounds set by the earlier ones.
    PeInfo pe = ReadPeInfo(after);
    if (!pe.isPe || pe.securityOffset == 0)
        throw Error(who + " left no Authenticode signature in the file (its security entry is empty)");
    // Added in 64 bits, so that an offset and size near the 32-bit limit cannot wrap to a small
    // end.
    uint64_t table = pe.securityOffset, tableEnd = table + pe.securitySize;
    if (tableEnd < after.size())
        throw Error(who + " left " + std::to_string(after.size() - tableEnd) +
                    " bytes behind the certificate table; the table must end the file");
    if (tableEnd > after.size()) throw Error(who + " left a certificate table that runs past the end of the file");
    // Comes before the subtraction below, which is unsigned and would wrap for a table that starts
    // inside the original bytes.
    if (table < before.size())
        throw Error(who + " changed " + what + ": its certificate table starts at " + std::to_string(table) +
                    ", inside its " + std::to_string(before.size()) + " bytes");
    // The table starts on a multiple of 8, so a file of 1001 bytes gets 7 zero bytes and its table
    // at 1008.
    if (table - before.size() > 7)
        throw Error(who + " added " + std::to_string(table - before.size()) +
                    " bytes in front of the certificate table (at most 7 zero bytes of padding may be there)");
    for (size_t at = before.size(); at < table; ++at)
        if (after[at] != 0)
            throw Error(who + " added bytes in front of the certificate table (byte " + std::to_string(at) +
                        " is not zero padding)");
    // The two fields are located in the file as it was before signing, so the signed file has no
    // say in which bytes count as rewritable.
    PeInfo original = ReadPeInfo(before);
    for (size_t at = 0; at < before.size(); ++at) {
        // The checksum takes 4 bytes. The security entry takes 8, the table's offset and its size,
        // and both must change when a table is added.
        bool rewritable = (at >= original.checksumField && at < original.checksumField + 4u) ||
                          (at >= original.securityEntryField && at < original.securityEntryField + 8u);
        if (after[at] != before[at] && !rewritable)
            throw Error(who + " changed " + what + "'s byte at offset " + std::to_string(at) +
                        " (only the checksum and the security entry may change in signing)");
    }
    AuthenticodeReport report = ReadAuthenticode(after);
    if (!report.error.empty()) throw Error("the signature " + who + " made cannot be read: " + report.error);
    const SignatureInfo& s = report.signatures.front();
    // An unset digestMatches means that the digest could not be computed here, which is a
    // different failure from a mismatch.
    if (!s.digestMatches)
        throw Error("the signature " + who + " made uses the digest " + s.digestAlgorithm +
                    ", which the builder cannot check (it checks sha1, sha256, sha384 and sha512)");
    // Compared with false, so an unset value is not reported as a mismatch.
    for (const SignatureInfo& each : report.signatures)
        if (each.digestMatches == false)
            throw Error("the " + each.digestAlgorithm + " digest in the signature " + who + " made does not match " +
                        what);
    for (const SignatureInfo& each : report.signatures)
        if (!each.checkFailures.empty())
            throw Error("the signature " + who + " made does not verify: " + each.checkFailures.front());
    // The report goes back so that CheckSignedInstaller can ask about the package without reading
    // the signature again.
    return report;
}

}  // namespace

// For a program the signature checks are enough, so the report is dropped.
void CheckSignedProgram(std::span<const uint8_t> before, std::span<const uint8_t> after, const std::string& who,
                        const std::string& what) {
    CheckSigned(before, after, who, what);
}

// An installer must pass what a program must, and its package has to be found and be intact as
// well.
void CheckSignedInstaller(std::span<const uint8_t> before, std::span<const uint8_t> after, const std::string& who) {
    if (!CheckSigned(before, after, who, "the installer").packageInFront)
        throw Error("after " + who + " the stub would not find its package in front of the certificate table");
    // Run on the signed bytes, so it sees the installer as it will be delivered. Only the first
    // problem goes into the message.
    std::vector<std::string> problems = Verify(after, VerifyOptions{});
    if (!problems.empty()) throw Error("the installer " + who + " signed is not intact: " + problems.front());
}

namespace {

// The path behind SignInstaller and SignProgram: check the options, leave to RunSignCommand if a
// command is given, otherwise run the tool on a scratch file, verify the result with the tool and
// then with the builder's own checks. `kind` decides only the final check and the wording of
// messages.
Bytes Sign(std::span<const uint8_t> file, const SignOptions& options, const std::string& outputName,
           std::vector<std::string>* warnings, SignedFile kind) {
    CheckSignOptions(options);
    if (!options.signCommand.empty()) return RunSignCommand(file, options, outputName, kind);
    // What the signature must leave as it is; also what is signed, unless one is added.
    CheckSignerCertificate(options);
    // Stays alive to the end: input may point into it, and the final check compares the signed
    // file with it.
    Bytes bare = WithoutSignature(file);
    std::span<const uint8_t> input = options.append ? file : std::span<const uint8_t>(bare);
    // Append on a file without a signature has nothing to add to, so it makes an ordinary first
    // signature.
    bool nest = options.append && ReadPeInfo(file).securityOffset != 0;
    // The tool opens these by name, so they are files, in a private folder outside the
    // output's folder (which CI may upload), removed by an interrupt too.
    TemporaryFolder scratch;
    // Input and output are separate files, so a missing signed.exe shows that the tool wrote
    // nothing.
    fs::path unsignedPath = scratch.path() / "unsigned.exe", signedPath = scratch.path() / "signed.exe";
    WriteWholeFile(unsignedPath, input);
    std::vector<std::string> args = {options.tool, "sign"};
    // CheckSignOptions has ruled out mixtures, so exactly one of the three sources applies: a
    // PKCS#12 file, a key in a token, or a pair of files.
    if (!options.pkcs12.empty()) {
        args.insert(args.end(), {"-pkcs12", options.pkcs12});
    } else if (IsUri(options.key)) {
        // The engine osslsigncode loads by default is OpenSSL's "pkcs11" (libengine-pkcs11-openssl).
        args.insert(args.end(), {"-pkcs11module", options.pkcs11Module});
        // The certificate may be in the token too or in a file beside it, and the tool has a
        // different option for each.
        if (IsUri(options.cert))
            args.insert(args.end(), {"-pkcs11cert", options.cert});
        else
            args.insert(args.end(), {"-certs", options.cert});
        args.insert(args.end(), {"-key", options.key});
    } else {
        args.insert(args.end(), {"-certs", options.cert, "-key", options.key});
    }
    if (!options.chain.empty()) args.insert(args.end(), {"-ac", options.chain});
    std::string secret;
    if (!options.passwordEnv.empty()) {
        secret = EnvironmentValue(options.passwordEnv).value_or("");
        // The argument list holds this placeholder and not the password, which is passed to
        // RunTool separately.
        args.insert(args.end(), {"-readpass", "{secret}"});
    } else if (!options.passwordFile.empty()) {
        args.insert(args.end(), {"-readpass", options.passwordFile});
    }
    // A digest the builder can compute itself, as CheckSigned requires of the result.
    args.insert(args.end(), {"-h", "sha256"});
    // Without it the tool would replace the signature that is there instead of adding one beside
    // it.
    if (nest) args.push_back("-nest");
    if (options.time) args.insert(args.end(), {"-time", std::to_string(*options.time)});
    if (!options.timestamp.empty()) args.insert(args.end(), {"-ts", options.timestamp});
    args.insert(args.end(), {"-in", Utf8(unsignedPath), "-out", Utf8(signedPath)});
    ProgramRun sign = RunTool(args, options, secret, scratch.path());
    secret.assign(secret.size(), '\0');
    std::error_code ec;
    // Exit status 0 is not enough; the output file must exist too, since it is read further down.
    if (sign.status != 0 || !fs::is_regular_file(signedPath, ec)) {
        std::string why = Explain(sign.output, options);
        throw Error("signing failed (" + options.tool + " sign)" + (why.empty() ? "" : ": " + why) + ":\n" +
                    OutputTail(sign.output, TOOL_OUTPUT_SHOWN));
    }

    // A second run of the tool on its own result. It needs no password, so none is passed.
    ProgramRun verify = RunTool({options.tool, "verify", "-in", Utf8(signedPath)}, options);
    if (verify.status != 0) {
        // A certificate this machine does not trust (self-signed, a private CA) fails the
        // chain check; the signature still has to cover the file as it is.
        std::string current = LineValue(verify.output, "Current message digest"),
                    calculated = LineValue(verify.output, "Calculated message digest");
        // The run has failed, but equal digests show that the signature covers these bytes. An
        // empty value means the line was not found, and two empty ones would compare equal, so
        // that case is an error as well.
        if (current.empty() || current != calculated)
            throw Error("the signed " + (kind == SignedFile::Installer ? std::string("installer") : outputName) +
                        " does not verify (" + options.tool + " verify):\n" +
                        OutputTail(verify.output, TOOL_OUTPUT_SHOWN));
        // An untrusted chain is only a warning, since it depends on the machine that builds.
        // `warnings` is used without a test, so callers must not pass null.
        warnings->push_back("the signature covers " +
                            (kind == SignedFile::Installer ? std::string("the installer") : outputName) +
                            ", but its certificate chain is not trusted on this machine (a self-signed "
                            "certificate or an unknown authority)");
    }
    // The checks below and the caller work on the same bytes, read once; the scratch folder goes
    // away on return.
    Bytes out = ReadWholeFile(signedPath);
    if (kind == SignedFile::Installer)
        CheckSignedInstaller(bare, out, options.tool);
    else
        CheckSignedProgram(bare, out, options.tool, outputName);
    return out;
}

}  // namespace

// outputName is the copy's file name when a sign command is used; with the tool, messages say
// "installer" instead.
Bytes SignInstaller(std::span<const uint8_t> installer, const SignOptions& options, const std::string& outputName,
                    std::vector<std::string>* warnings) {
    return Sign(installer, options, outputName, warnings, SignedFile::Installer);
}

// Here the name also appears in messages, to tell which program failed or drew a warning.
Bytes SignProgram(std::span<const uint8_t> program, const SignOptions& options, const std::string& name,
                  std::vector<std::string>* warnings) {
    return Sign(program, options, name, warnings, SignedFile::Program);
}

}  // namespace marrowby
