// What every command of the command line shares: its exit codes, how warnings are shown,
// the options several commands take.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace marrowby {

enum ExitCode { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// The help's last words on the exit codes.
extern const char* const EXIT_CODES;

// Each warning on stderr, as "marrowby: warning: ...".
void PrintWarnings(const std::vector<std::string>& warnings);

// The --code-page option of the commands that read an installer.
void DeclareCodePage(CLI::App& command, uint32_t& codePage);

}  // namespace marrowby
