// The depfile's inputs and its Makefile rule.
#include "build/depfile.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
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

namespace {

// Characters that both make and Ninja read as part of a name as they are. Ninja ends a
// name at any other (';', '&', a quote, '*', ...), and make gives '=', '[' and the
// control characters meanings of their own.
bool Plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           (c != 0 && std::strchr("+,/_.~(){}%@]!-", c));
}

std::string Shown(unsigned char c) {
    switch (c) {
        case '\n':
            return "a line break";
        case '\r':
            return "a carriage return";
        case '\t':
            return "a tab";
        default:
            return c < 0x20 || c == 0x7F ? "a control character" : std::string("'") + static_cast<char>(c) + "'";
    }
}

// One name as a word of the rule: a space, '#' and ':' after a backslash, '$' doubled,
// and the backslashes in front of a space doubled (both readers halve them there).
std::string Word(const fs::path& path, bool target) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    std::u8string u8 = (ec ? path : absolute).lexically_normal().generic_u8string();
    std::string text(u8.begin(), u8.end()), out;
    auto refuse = [&](const std::string& what) {
        std::string shown;  // on one line
        for (char c : text) shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
        return Error("--depfile: make and Ninja cannot both read the name " + shown + " (" + what +
                     "); rename it, or build without --depfile");
    };
    size_t backslashes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            if (i + 1 == text.size()) throw refuse("it ends with a backslash");
            ++backslashes;
            out += '\\';
            continue;
        }
        if (c == ' ') {
            out.append(backslashes, '\\');
            out += "\\ ";
        } else if (c == '#' || c == ':') {
            // make keeps a backslash in front of one as it is, Ninja takes it away.
            if (backslashes) throw refuse(std::string("a backslash before '") + static_cast<char>(c) + "'");
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '$') {
            out += "$$";
        } else if (c == '%' && target) {
            throw refuse("'%' in the installer's name, which makes the rule a pattern for make");
        } else if (Plain(c)) {
            out += static_cast<char>(c);
        } else {
            throw refuse(Shown(c) + " in it");
        }
        backslashes = 0;
    }
    // make reads a(b) as member b of the archive a.
    if (!text.empty() && text.back() == ')' && text.find('(') != std::string::npos)
        throw refuse("it ends with ')' after a '(', which make reads as a member of an archive");
    return out;
}

}  // namespace

std::string DependencyRule(const fs::path& target, const std::vector<fs::path>& inputs) {
    std::string rule = Word(target, true) + ":";
    for (const fs::path& input : inputs) rule += " \\\n  " + Word(input, false);
    return rule + "\n";
}

void WriteDepfile(const fs::path& depfile, const std::string& rule) {
    TemporaryFile file(depfile.parent_path().empty() ? fs::path(".") : depfile.parent_path(), Utf8(depfile.filename()),
                       false, "cannot write " + Utf8(depfile));
    file.Write(std::span(reinterpret_cast<const uint8_t*>(rule.data()), rule.size()));
    file.RenameTo(depfile);
}

}  // namespace marrowby
