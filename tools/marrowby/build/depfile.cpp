// The depfile's inputs and its Makefile rule.
#include "build/depfile.h"

#include <algorithm>

#include "os/platform.h"

namespace marrowby {
namespace fs = std::filesystem;

std::vector<fs::path> BuildInputs(const BuildPlan& plan, const fs::path& manifest, const fs::path& stub,
                                  const fs::path& translations) {
    std::vector<fs::path> inputs = {manifest, stub};
    std::error_code ec;
    if (fs::is_directory(translations, ec))
        for (const fs::directory_entry& entry : fs::directory_iterator(translations, ec))
            if (entry.path().extension() == ".toml") inputs.push_back(entry.path());
    inputs.insert(inputs.end(), plan.inputs.begin(), plan.inputs.end());
    for (const fs::path& root : plan.inputFolders) {
        inputs.push_back(root);
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) inputs.push_back(it->path());
    }
    std::sort(inputs.begin() + 2, inputs.end());
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
    return inputs;
}

std::string DependencyRule(const fs::path& target, const std::vector<fs::path>& inputs) {
    auto escaped = [](const fs::path& path) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        std::u8string text = (ec ? path : absolute).lexically_normal().generic_u8string();
        std::string out;
        for (char8_t c : text) {
            if (c == ' ' || c == '#') out += '\\';
            if (c == '$') out += '$';
            out += static_cast<char>(c);
        }
        return out;
    };
    std::string rule = escaped(target) + ":";
    for (const fs::path& input : inputs) rule += " \\\n  " + escaped(input);
    return rule + "\n";
}

void WriteDepfile(const fs::path& depfile, const fs::path& target, const std::vector<fs::path>& inputs) {
    std::string rule = DependencyRule(target, inputs);
    TemporaryFile file(depfile.parent_path().empty() ? fs::path(".") : depfile.parent_path(), Utf8(depfile.filename()),
                       false, "cannot write " + Utf8(depfile));
    file.Write(std::span(reinterpret_cast<const uint8_t*>(rule.data()), rule.size()));
    file.RenameTo(depfile);
}

}  // namespace marrowby
