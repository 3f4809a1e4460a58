// The manifest's files: the [files] tree, the [[file]] entries, the icon and the
// license, read from the manifest's folder. What is read is noted in the plan, so that
// the output can be kept from overwriting it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manifest/file_set.h"
#include "manifest/plan.h"
#include "manifest/manifest_names.h"
#include "manifest/manifest_table.h"
#include "pe/resources.h"
#include "os/text.h"

namespace marrowby::manifest {

// A [[file]] whose architectures replace a tree entry for all of them: warns, naming the
// architectures that get no file of that name (unless a further entry gives them one).
void WarnAboutNarrowedTreeEntries(const std::vector<Planned>& entries, std::vector<std::string>& warnings);

class FileReader {
  public:
    FileReader(const std::filesystem::path& base, BuildPlan& plan) : base_(base), plan_(plan) {}

    // The regular file at a path relative to the manifest's folder; throws KeyError
    // when there is none.
    std::filesystem::path ExistingFile(const std::string& relative, const std::string& key);
    // Every regular file and every empty folder under root that the file set wants,
    // sorted by name.
    std::vector<Planned> ReadTree(const std::filesystem::path& root, const std::string& key, FileSet& fileSet);
    // [files]: the entries of its tree, in place of entries.
    void ReadFiles(const Table& files, std::vector<Planned>& entries);
    // One [[file]]: changes the tree's entry of its name, or adds an entry.
    void ReadFileTable(const Table& table, std::vector<Planned>& entries);
    std::vector<IconImage> ReadIcon(const std::string& relative, const std::string& key);
    // The license travels as entry 0. Without install_as it gets the architecture bit
    // that matches no host: the license page shows it, the extraction skips it.
    std::optional<Planned> ReadLicense(const Table& table, const CodePage& codePage);
    // The include patterns that matched nothing, as their warnings say it: when the
    // package then installs no file, they are why.
    const std::vector<std::string>& unmatchedIncludes() const { return unmatchedIncludes_; }

  private:
    std::vector<std::string> unmatchedIncludes_;
    std::filesystem::path base_;
    BuildPlan& plan_;
};

}  // namespace marrowby::manifest
