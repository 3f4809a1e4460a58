// marrowby: builds an installer from a manifest, and reads installers back.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "build.h"
#include "error.h"
#include "inspect.h"
#include "names.h"

namespace fs = std::filesystem;
using namespace marrowby;

namespace {

// The stub ships next to the builder (build/stub.exe beside build/marrowby).
std::string DefaultStub(const std::string& option) {
    if (!option.empty()) return option;
    if (const char* env = std::getenv("MARROWBY_STUB"); env && *env) return env;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path("stub.exe") : self.parent_path() / "stub.exe").string();
}

Progress TerminalProgress() {
    if (!isatty(STDERR_FILENO)) return {};
    return [shown = -1](uint64_t done, uint64_t total) mutable {
        int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent == shown) return;
        shown = percent;
        std::cerr << "\rcompressing " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
    };
}

void WriteOutput(const fs::path& path, const Bytes& bytes) {
    fs::path temporary = path;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fs::remove(temporary);
            throw Error("cannot write " + path.string());
        }
    }
    fs::permissions(temporary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::rename(temporary, path);
}

const std::map<std::string, uint32_t> ARCH_OPTIONS = BitsByName(HOST_ARCH_BITS);
const std::map<std::string, uint32_t> OS_OPTIONS = BitsByName(OS_BITS);

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"marrowby: builds self-extracting installers for Windows and reads them back"};
    app.require_subcommand(1);

    std::string manifest, output, stub, installer, dir, arch, os;
    bool json = false;
    uint32_t codePage = 1252;

    CLI::App* build = app.add_subcommand("build", "build an installer from a manifest");
    build->add_option("manifest", manifest, "the TOML manifest")->required();
    build->add_option("-o,--output", output, "the installer to write")->required();
    build->add_option("--stub", stub, "the stub (default: $MARROWBY_STUB, else stub.exe next to marrowby)");

    CLI::App* inspect = app.add_subcommand("inspect", "show what an installer holds");
    inspect->add_option("installer", installer, "the installer")->required();
    inspect->add_flag("--json", json, "print JSON");
    inspect->add_option("--code-page", codePage, "ANSI code page of the file names")->capture_default_str();

    CLI::App* verify = app.add_subcommand("verify", "check that an installer is intact and within every limit");
    verify->add_option("installer", installer, "the installer")->required();
    verify->add_option("--code-page", codePage, "ANSI code page of the file names")->capture_default_str();

    CLI::App* extract = app.add_subcommand("extract", "write an installer's files into a folder");
    extract->add_option("installer", installer, "the installer")->required();
    extract->add_option("-o,--output", dir, "the folder to write into")->required();
    extract->add_option("--code-page", codePage, "ANSI code page of the file names")->capture_default_str();
    extract->add_option("--arch", arch, "only the entries for this architecture")
        ->transform(CLI::IsMember(ARCH_OPTIONS));
    extract->add_option("--os", os, "only the entries for this Windows version")->transform(CLI::IsMember(OS_OPTIONS));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    try {
        if (*build) {
            std::string stubPath = DefaultStub(stub);
            if (!fs::is_regular_file(stubPath))
                throw Error("no stub at " + stubPath + "; name one with --stub or MARROWBY_STUB");
            Bytes stubBytes = ReadWholeFile(stubPath);
            BuildPlan plan = LoadManifest(manifest);
            WriteOutput(output, BuildInstaller(plan, stubBytes, stubPath, TerminalProgress()));
            return 0;
        }
        Bytes file = ReadWholeFile(installer);
        if (*inspect) return Inspect(file, installer, json, {codePage}, std::cout) ? 0 : 1;
        if (*verify) {
            std::vector<std::string> problems = Verify(file, {codePage});
            for (const std::string& p : problems) std::cerr << "marrowby: " << installer << ": " << p << "\n";
            if (problems.empty()) std::cout << installer << ": intact\n";
            return problems.empty() ? 0 : 1;
        }
        if (*extract) {
            ExtractOptions options;
            options.codePage = codePage;
            options.arch = arch.empty() ? 0 : ARCH_OPTIONS.at(arch);
            options.osClass = os.empty() ? 0 : OS_OPTIONS.at(os);
            size_t files = Extract(file, dir, options, std::cout);
            std::cout << files << " files written to " << dir << "\n";
            return 0;
        }
    } catch (const Error& e) {
        std::istringstream lines(e.what());
        for (std::string line; std::getline(lines, line);) std::cerr << "marrowby: " << line << "\n";
        return 1;
    } catch (const fs::filesystem_error& e) {
        std::cerr << "marrowby: " << e.what() << "\n";
        return 1;
    }
    return 1;
}
