// The signing command: its words split, run on a private copy, and its result checked.
#include "sign/sign_command.h"

#include <algorithm>

#include "pe/authenticode.h"
#include "pe/container.h"
#include "base/error.h"
#include "os/file_io.h"
#include "os/platform.h"
#include "os/process.h"
#include "sign/signing.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// Bytes of the command's output, counted from its end, that go into the error message.
constexpr size_t COMMAND_OUTPUT_SHOWN = 2000;

// to_string writes six decimals: 600 becomes "600.000000", loses its zeros down to "600." and then
// the point, giving "600 s"; 1.5 gives "1.5 s". The point stops the trimming before it reaches the
// zeros of 600 itself.
std::string Seconds(double seconds) {
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text + " s";
}

}  // namespace

std::vector<std::string> SplitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that '' or "" yields an empty argument instead of
    // nothing.
    bool inWord = false;
    char quote = 0;
    for (char c : command) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            // A quote may open in the middle of a word and does not end it: a"b c"d is the one
            // word ab cd.
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote) throw Error(std::string("--sign-command: a ") + quote + " is not closed");
    if (inWord) words.push_back(std::move(word));
    if (words.empty())
        throw Error("--sign-command is empty; give the command and its arguments, with {} for the installer");
    // The whole word must be {}; in a word like /f:{} it would not be replaced by RunSignCommand.
    if (std::find(words.begin(), words.end(), "{}") == words.end())
        throw Error(
            "--sign-command needs {} as a word of its own where the installer's path goes, as in "
            "--sign-command 'signer sign {}'");
    if (words[0] == "{}") throw Error("--sign-command: the first word is the program to run, not {}");
    return words;
}

Bytes RunSignCommand(std::span<const uint8_t> file, const SignOptions& options, const std::string& outputName,
                     SignedFile kind) {
    std::vector<std::string> args = SplitCommand(options.signCommand);
    TemporaryFolder scratch;
    fs::path copy = scratch.path() / outputName;
    WriteWholeFile(copy, file);
    // Replaced after the splitting, so blanks in the path cannot break it into several arguments.
    // Each {} word gets the path.
    for (std::string& arg : args)
        if (arg == "{}") arg = Utf8(copy);
    RunOptions run;
    run.timeoutSeconds = options.signTimeoutSeconds;
    run.contained = true;
    run.outputKept = SIGNER_OUTPUT_KEPT;
    ProgramRun result;
    try {
        result = RunProgram(args, run);
    } catch (const Error& e) {
        throw Error("--sign-command: " + std::string(e.what()));
    }
    // Asked before the status, because a run stopped at its time limit also has a negative one and
    // would be reported as ended by a signal.
    if (result.timedOut)
        throw Error("--sign-command: " + args[0] + " ran longer than --sign-timeout (" +
                    Seconds(options.signTimeoutSeconds) + ") and was stopped; nothing was written");
    if (result.status != 0)
        throw Error(
            "--sign-command: " + args[0] +
            (result.status < 0 ? " was ended by a signal" : " exited with status " + std::to_string(result.status)) +
            "; nothing was written" +
            (result.output.empty() ? "" : ":\n" + OutputTail(result.output, COMMAND_OUTPUT_SHOWN)));
    // With the error code given, a file that cannot be examined counts as missing instead of
    // throwing a filesystem error.
    std::error_code ec;
    if (!fs::is_regular_file(copy, ec))
        throw Error("--sign-command: " + args[0] + " removed the file it was to sign (" + Utf8(copy) + ")");
    // The command signs in place, so the result is read from the path that was handed to it.
    Bytes out = ReadWholeFile(copy);
    // With --append the copy was signed already: what lies before its table must stay.
    if (kind == SignedFile::Installer)
        CheckSignedInstaller(WithoutSignature(file), out, "--sign-command");
    else
        CheckSignedProgram(WithoutSignature(file), out, "--sign-command", outputName);
    return out;
}

}  // namespace marrowby
