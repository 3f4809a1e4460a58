// The depfile: a Makefile rule naming what a build read, for make, Ninja and CMake.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "manifest/plan.h"

namespace marrowby {

// What a build reads, for a build system's dependency tracking: the manifest, the stub,
// the translations, every file the package takes, and each folder of a [files] source
// tree (so that a file added to it counts as a change).
std::vector<std::filesystem::path> BuildInputs(const BuildPlan& plan, const std::filesystem::path& manifest,
                                               const std::filesystem::path& stub,
                                               const std::filesystem::path& translations);

// A Makefile rule "target: input input ...", as make, Ninja and CMake's DEPFILE read it:
// absolute paths with forward slashes; a space, '#' and ':' escaped with a backslash, '$'
// doubled, the backslashes in front of a space doubled; one input per continued line.
// Throws Error naming a path that make and Ninja cannot both read back, whatever the
// escaping: one with a character outside letters, digits, UTF-8 and  +,/_.~(){}%@]!-
// and those escaped (';', a line break, a tab, a quote, '&', '*', '=', '[' ...), a
// backslash at its end or before '#' or ':', a final ')' after a '(' (an archive member
// to make), or a '%' in the target (a pattern rule).
std::string DependencyRule(const std::filesystem::path& target, const std::vector<std::filesystem::path>& inputs);

// Writes the rule to depfile, whole or not at all, as the installer is.
void WriteDepfile(const std::filesystem::path& depfile, const std::string& rule);

}  // namespace marrowby
