// The [files] include and exclude lists: glob patterns over the paths below the source
// folder, written with "/" (a "\" counts as one too).
//
//   *    any run of characters within one folder or file name
//   ?    one character, not "/"
//   [a-z] [!0-9]  one character of (or not of) the set
//   **   as a whole component, any number of folders, none included
//
// A pattern without a "/" matches a name at any depth ("*.pdb"); one with a "/" inside
// or at its start is taken from the source folder ("docs/*.md", "/build"). A trailing
// "/" matches folders only ("tests/"). Whatever a folder matches, so does everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marrowby {

// What a name in the source folder is that is neither a file nor a folder and so cannot
// go into the package: "a FIFO", "a symbolic link to nothing (to X)" and the like.
std::string UnpackableKind(const std::filesystem::path& path);

// Whether pattern p matches the whole of path s ("/" between its components).
bool GlobMatch(std::string_view p, std::string_view s);

class FileSet {
  public:
    // key names the pattern in messages (files.include[2]). Throws Error for an empty
    // pattern.
    void Include(const std::string& pattern, const std::string& key);
    void Exclude(const std::string& pattern, const std::string& key);

    // A file, or an empty folder, is in the set when there is no include pattern or one
    // of them matches it, and no exclude pattern does.
    bool Wants(std::string_view path, bool directory);

    // The keys of the patterns that have matched nothing so far.
    std::vector<std::string> Unused() const;

  private:
    struct Pattern {
        std::string glob;
        std::string key;
        bool anchored = false, folderOnly = false, used = false;
    };
    static Pattern Parse(const std::string& text, const std::string& key);
    static bool Matches(const Pattern& pattern, std::string_view path, bool directory);

    std::vector<Pattern> include_, exclude_;
};

}  // namespace marrowby
