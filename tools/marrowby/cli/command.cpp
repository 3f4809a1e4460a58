// The pieces every command shares.
#include "cli/command.h"

#include <iostream>

namespace marrowby {

const char* const EXIT_CODES =
    "Exit status: 0 when the command did its work; 1 when it failed (a manifest refused, an installer not intact,\n"
    "a file that cannot be read or written); 2 when the command line is wrong.";

void PrintWarnings(const std::vector<std::string>& warnings) {
    // Warnings stay off stdout, where a command's results go.
    for (const std::string& warning : warnings) std::cerr << "marrowby: warning: " << warning << "\n";
}

void DeclareCodePage(CLI::App& command, uint32_t& codePage) {
    // CLI11 writes into codePage while parsing, so the variable must outlive the parse. The
    // default shown in the help is its value at this call.
    command.add_option("--code-page", codePage, "code page of the names when the header records none (0)")
        ->capture_default_str();
}

}  // namespace marrowby
