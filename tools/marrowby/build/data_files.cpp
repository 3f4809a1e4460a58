// The builder's data, found beside the binary or below its installation prefix.
#include "build/data_files.h"

#include <optional>
#include <vector>

#include "base/error.h"
#include "os/platform.h"

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// The order is the search order: for a binary in /usr/bin, /usr/share/marrowby comes before
// /usr/bin itself. FindData names exactly these two in its message, so a third folder would need
// adding there.
std::vector<fs::path> DataFolders() {
    fs::path bin = ProgramFolder();
    return {bin.parent_path() / "share" / "marrowby", bin};
}

}  // namespace

fs::path FindData(const char* environment, const std::string& name, DataKind kind, std::string* looked) {
    // A variable that is set wins without a look at the disk, so a wrong path in it is not
    // replaced by the installed data; an empty one counts as unset.
    if (std::optional<std::string> env = EnvironmentValue(environment); env && !env->empty()) {
        *looked = *env + " ($" + environment + ")";
        return PathFromUtf8(*env);
    }
    std::vector<fs::path> folders = DataFolders();
    for (const fs::path& folder : folders) {
        std::error_code ec;
        // With ec, a folder that cannot be examined counts as a miss instead of throwing.
        if (kind == DataKind::Folder ? fs::is_directory(folder / name, ec) : fs::is_regular_file(folder / name, ec))
            return folder / name;
    }
    *looked = Utf8(folders[0] / name) + " or " + Utf8(folders[1] / name);
    return folders[0] / name;
}

fs::path FindStub(const std::string& option) {
    std::string looked = option;
    fs::path stub =
        option.empty() ? FindData("MARROWBY_STUB", "stub.exe", DataKind::File, &looked) : PathFromUtf8(option);
    std::error_code ec;
    // Checks the result of all three routes, since FindData may return a path that does not exist.
    if (!fs::is_regular_file(stub, ec)) throw Error("no stub at " + looked + "; name one with --stub or MARROWBY_STUB");
    return stub;
}

LanguageCatalog LoadLanguages(std::string* looked) {
    return LanguageCatalog::Load(FindData("MARROWBY_LANGUAGES", "languages", DataKind::Folder, looked));
}

}  // namespace marrowby
