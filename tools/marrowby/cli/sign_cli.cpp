// The sign command and the signing options that build shares.
#include "cli/sign_cli.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/error.h"
#include "build/output.h"
#include "cli/command.h"
#include "inspect/inspect.h"
#include "manifest/manifest.h"
#include "os/file_io.h"
#include "os/platform.h"
#include "pe/authenticode.h"
#include "pe/container.h"
#include "sign/signing.h"

namespace marrowby {
namespace fs = std::filesystem;

// DeclareSign sets this as the footer of the command's help. RunSign has to keep what it promises,
// such as taking the time from SOURCE_DATE_EPOCH and writing after signing has succeeded, so the
// two must change together.
const char* const SIGN_HELP =
    "Signs the installer as build --sign or --sign-command would have: a signature already there is replaced\n"
    "(the result is the same bytes as signing the unsigned installer), unless --append adds one beside it.\n"
    "Under SOURCE_DATE_EPOCH the signing time is that one, so a file key or a token's RSA key gives the same\n"
    "bytes each time. The result is checked (the digest covers the file, the signature verifies with its\n"
    "certificate's key, the certificate is for code signing, the package is where the stub finds\n"
    "it) before it is written; a failed signing leaves the output as it was.";

// CLI11 keeps references to the fields of options and fills them while parsing, so options must
// outlive the parse. The prefix goes in front of the help texts; sign passes an empty one.
void DeclareSigningOptions(CLI::App& command, SignOptions& options, const std::string& prefix) {
    command.add_option("--pkcs12", options.pkcs12, prefix + "the PKCS#12 file of certificate and key");
    command.add_option("--cert", options.cert,
                       prefix + "the certificate (a file: PEM with its chain, or DER), or 'pkcs11:...' from the token");
    command.add_option("--key", options.key,
                       prefix + "the certificate's private key: a file, or 'pkcs11:...' in the token");
    command.add_option("--pkcs11-module", options.pkcs11Module,
                       prefix + "the PKCS#11 library (the token's or the cloud HSM's) that holds the 'pkcs11:' key");
    command.add_option("--chain", options.chain, prefix + "intermediate certificates (PEM) to add to the signature");
    command.add_option("--password-env", options.passwordEnv,
                       prefix + "the environment variable that holds the key's password or the token's PIN");
    command.add_option("--password-file", options.passwordFile,
                       prefix + "the file that holds the key's password or the token's PIN");
    command.add_option("--timestamp", options.timestamp, prefix + "an RFC 3161 timestamp server's URL");
    // A caller with a prefix gets a note of its own here instead, because this option works
    // without --sign.
    command.add_option("--sign-command", options.signCommand,
                       std::string(prefix.empty() ? "" : "(no --sign needed) ") +
                           "sign with this command instead: 'CMD ARG... {}', run without a shell, {} the path of the "
                           "installer it signs in place");
    // Zero and negative timeouts are refused while parsing. The help shows the value
    // signTimeoutSeconds holds at this moment, so a default has to be set before the declaration.
    command.add_option("--sign-timeout", options.signTimeoutSeconds, "seconds --sign-command may take")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
}

const char* const SIGN_SUMMARY = "sign an installer that is built already";

void DeclareSign(CLI::App& command, SignArgs& args) {
    command.footer(SIGN_HELP);
    command.add_option("installer", args.installer, "the installer")->required();
    CLI::Option* output = command.add_option("-o,--output", args.output, "the signed installer to write");
    CLI::Option* inPlace = command.add_flag("--in-place", args.inPlace, "replace the installer with the signed one");
    // The parser refuses the two together; RunSign catches the case where neither is given.
    output->excludes(inPlace);
    command.add_flag("--append", args.signing.append,
                     "add the signature to the one there (a second digest) instead of replacing it");
    command.add_flag("-q,--quiet", args.quiet, "no summary line");
    DeclareSigningOptions(command, args.signing, "");
}

int RunSign(const SignArgs& args) {
    if (args.output.empty() && !args.inPlace) {
        std::cerr << "marrowby: sign needs -o SIGNED.EXE, or --in-place to replace " << args.installer << "\n";
        return EXIT_USAGE;
    }
    std::string target = args.inPlace ? args.installer : args.output;
    // Writing over the installer has to be asked for with --in-place, so an output path that leads
    // back to the input is an error.
    if (!args.inPlace && SameFile(PathFromUtf8(target), PathFromUtf8(args.installer)))
        throw Error("the output " + target + " is the installer; to replace it, say --in-place");
    CheckReplaceable(PathFromUtf8(target), "the output " + target);
    // args is const, so the signing time goes into a copy.
    SignOptions signing = args.signing;
    signing.time = SourceDateEpochFromEnvironment();
    RemoveAbandonedTemporaryFolders();
    CheckSignOptions(signing);
    // The whole installer is in memory before the output is opened, which lets --in-place use one
    // path for both.
    Bytes file = ReadWholeFile(PathFromUtf8(args.installer));
    Installer installer;
    ParsedBlock block;
    // Parsing works on the bytes without a signature, while SignInstaller below gets file as it
    // was read, since --append needs the signature that is there. The catch adds the installer's
    // path to the parser's message.
    try {
        installer = ReadInstaller(WithoutSignature(file));
        block = ReadBlock(installer.block);
    } catch (const Error& e) {
        throw Error(args.installer + " is no intact Marrowby installer, so it is not signed: " + e.what());
    }
    // The remover lies compressed inside the package, where signing the installer cannot
    // reach it; an installer signed around an unsigned remover fails verify.
    if (std::optional<RemoverReport> remover = ReadRemoverReport(block, installer.block)) {
        // An offset of 0 means that the remover has no certificate table.
        if (ReadPeInfo(remover->programBytes).securityOffset == 0)
            throw Error(args.installer + ": its builtin remover " + remover->programName + " (entry " +
                        std::to_string(remover->program) +
                        ") is not signed, and sign cannot reach it inside the compressed package; build the "
                        "installer with --sign or --sign-command, which sign the remover first. Nothing was signed");
        // The first problem ends the command, so later ones are not reported; an empty list lets
        // signing go on.
        for (const std::string& problem : RemoverSignatureProblems(*remover, true))
            throw Error(args.installer + ": " + problem + "; nothing was signed");
    }
    OutputFile output(PathFromUtf8(target));
    std::vector<std::string> warnings;
    // An Error here leaves the function before Write and Commit are reached. The name passed is
    // the target's last path component, without its folders.
    Bytes signed_ = SignInstaller(file, signing, Utf8(PathFromUtf8(target).filename()), &warnings);
    // Warnings appear even with --quiet, which silences just the summary line.
    PrintWarnings(warnings);
    output.Write(signed_);
    output.Commit();
    if (!args.quiet) std::cout << "signed " << target << " (" << signed_.size() << " bytes)\n";
    return EXIT_OK;
}

}  // namespace marrowby
