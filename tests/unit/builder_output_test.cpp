// The build's output: never over what the build reads, never half-written, and the
// progress the build shows while it compresses.
#include <gtest/gtest.h>

#include <sstream>

#include "build/build.h"
#include "manifest/manifest.h"
#include "build/depfile.h"
#include "build/output.h"
#include "builder_fixture.h"
#include "base/error.h"
#include "base/progress.h"

namespace builder_test {
namespace {

class OutputTest : public testing::Test {
  protected:
    OutputTest() {
        dir_.Write("payload/Hello.exe", "MZ");
        dir_.Write("LICENSE.txt", "terms");
        dir_.Write("marrowby.toml",
                   "[product]\nname = \"Hello\"\nversion = \"1\"\npublisher = \"P\"\n[files]\nsource = \"payload\"\n"
                   "[license]\nfile = \"LICENSE.txt\"\n");
        plan_ = marrowby::LoadManifest(dir_.path() / "marrowby.toml");
    }
    std::string Refusal(const fs::path& output) {
        try {
            marrowby::CheckOutputPath(output, plan_, dir_.path() / "marrowby.toml", dir_.path() / "stub.exe");
            return "";
        } catch (const marrowby::Error& e) {
            return e.what();
        }
    }

    ScratchDir dir_;
    marrowby::BuildPlan plan_;
};

TEST_F(OutputTest, RefusesToOverwriteWhatTheBuildReads) {
    const fs::path d = dir_.path();
    fs::create_directories(d / "out");
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {d / "marrowby.toml", "is the manifest"},
        {d / "out/../marrowby.toml", "is the manifest"},  // however it is spelt
        {d / "stub.exe", "is the stub"},
        {d / "LICENSE.txt", "which goes into the package"},
        {d / "payload/Hello.exe", "which goes into the package"},
        {d / "payload/setup.exe", "lies inside " + (d / "payload").string()},
        {d / "payload/new/setup.exe", "the next build would package it"},
        {d / "out", "is a folder; name the file to write in it, such as " + (d / "out" / "setup.exe").string()},
    };
    for (const auto& [output, piece] : cases) {
        std::string message = Refusal(output);
        EXPECT_NE(message.find(piece), std::string::npos) << output << ": \"" << message << "\"";
    }
    EXPECT_EQ(Refusal(d / "setup.exe"), "");
    EXPECT_EQ(Refusal(d / "out/setup.exe"), "");
    EXPECT_EQ(Refusal(d / "payload-setup.exe"), "");  // a sibling whose name starts like the folder's

    fs::create_hard_link(d / "LICENSE.txt", d / "out/link.txt");  // the same file under another name
    EXPECT_NE(Refusal(d / "out/link.txt"), "");
}

TEST_F(OutputTest, TheInstallerAppearsWholeOrNotAtAll) {
    const fs::path target = dir_.path() / "setup.exe";
    fs::path temporary;
    {
        marrowby::OutputFile output(target);
        temporary = output.temporary();
        EXPECT_EQ(temporary.parent_path(), target.parent_path());  // a rename, not a copy, puts it in place
        EXPECT_TRUE(fs::exists(temporary));
        output.Write(Bytes{'M', 'Z'});
        EXPECT_FALSE(fs::exists(target));
        // No Commit: the build failed.
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(target));

    {
        marrowby::OutputFile output(target);
        temporary = output.temporary();
        output.Write(Bytes{'M', 'Z', 1});
        output.Commit();
    }
    EXPECT_EQ(ReadFile(target), (Bytes{'M', 'Z', 1}));
    EXPECT_FALSE(fs::exists(temporary));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
    // Nothing else: the manifest, the license, the payload folder and the installer.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);

    try {
        marrowby::OutputFile output(dir_.path() / "no/such/folder/setup.exe");
        ADD_FAILURE() << "a folder that does not exist was accepted";
    } catch (const marrowby::Error& e) {
#ifdef _WIN32
        const char* reason = "no/such/folder/setup.exe: ";  // the system's words for ERROR_PATH_NOT_FOUND
#else
        const char* reason = "no/such/folder/setup.exe: No such file or directory";
#endif
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
}

// The temporary file is made afresh under a name nobody can guess, so that a link
// planted in the output's folder redirects nothing; the output itself, if a link, is
// replaced rather than written through.
TEST_F(OutputTest, LinksPlantedInTheFolderAreNeverWrittenThrough) {
    const fs::path target = dir_.path() / "setup.exe";
    const fs::path victim = dir_.path() / "victim.txt";
    dir_.Write("victim.txt", "keep");
    std::error_code ec;
    fs::create_symlink(victim, dir_.path() / "setup.exe.partial", ec);  // the name the builder once used
    if (ec) GTEST_SKIP() << "this system makes no symbolic links here: " << ec.message();
    fs::create_symlink(victim, target);
    fs::path first, second;
    {
        marrowby::OutputFile a(target), b(target);
        first = a.temporary();
        second = b.temporary();
        EXPECT_NE(first, second);
        EXPECT_FALSE(fs::is_symlink(first));
        a.Write(Bytes{'M', 'Z'});
        a.Commit();
    }
    EXPECT_EQ(first.parent_path(), target.parent_path());
    EXPECT_NE(first.filename(), "setup.exe.partial");
    EXPECT_EQ(ReadFile(victim), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadFile(target), (Bytes{'M', 'Z'}));
    EXPECT_FALSE(fs::exists(second));
}

class ProgressTest : public testing::Test {
  protected:
    marrowby::ProgressReporter Reporter(marrowby::ProgressReporter::Style style) {
        return marrowby::ProgressReporter(style, out_, [this] { return now_; });
    }
    // Feeds a compression of total bytes in steps, one second each, writing a quarter as much.
    void Run(marrowby::ProgressReporter& reporter, uint64_t total, uint64_t step) {
        for (uint64_t in = step; in <= total; in += step, now_ += 1) reporter.Update(in, in / 4, total);
        reporter.Finish();
    }

    std::ostringstream out_;
    double now_ = 100;
};

TEST_F(ProgressTest, ALogGetsOneLineAtEachTenth) {
    marrowby::ProgressReporter reporter = Reporter(marrowby::ProgressReporter::Style::Log);
    Run(reporter, 100 << 20, 1 << 20);
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 10u) << out_.str();
    // 10 MiB in 9 s: 90 MiB to go at 1.1 MiB/s.
    EXPECT_EQ(lines[0], "compressing: 10.0 MiB of 100.0 MiB in, 2.5 MiB out, 1.1 MiB/s, 1:21 left (10%)");
    EXPECT_EQ(lines[9], "compressing: 100.0 MiB of 100.0 MiB in, 25.0 MiB out, 1.0 MiB/s, 0:00 left (100%)");
    EXPECT_EQ(out_.str().find('\r'), std::string::npos);
}

TEST_F(ProgressTest, ATerminalGetsOneLineRedrawnInPlace) {
    marrowby::ProgressReporter reporter = Reporter(marrowby::ProgressReporter::Style::Terminal);
    reporter.Update(1 << 20, 1 << 18, 8 << 20);
    now_ += 0.05;  // sooner than a redraw: skipped
    reporter.Update(2 << 20, 1 << 19, 8 << 20);
    now_ += 1;
    reporter.Update(3 << 20, 3 << 18, 8 << 20);
    now_ += 1;
    reporter.Update(8 << 20, 2 << 20, 8 << 20);  // the end is always drawn
    reporter.Finish();
    EXPECT_EQ(out_.str(),
              "\rcompressing: 1.0 MiB of 8.0 MiB in, 256 KiB out"                        // no rate yet
              "\rcompressing: 3.0 MiB of 8.0 MiB in, 768 KiB out, 2.9 MiB/s, 0:02 left"  // 3 MiB in 1.05 s
              "\rcompressing: 8.0 MiB of 8.0 MiB in, 2.0 MiB out, 3.9 MiB/s, 0:00 left\n");
}

TEST_F(ProgressTest, QuietShowsNothing) {
    marrowby::ProgressReporter reporter = Reporter(marrowby::ProgressReporter::Style::Quiet);
    Run(reporter, 10 << 20, 1 << 20);
    EXPECT_EQ(out_.str(), "");
}

TEST(Sizes, Shown) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1 KiB"}, {1536 << 10, "1.5 MiB"}, {uint64_t{3} << 30, "3.00 GiB"},
    };
    for (auto [bytes, shown] : cases) EXPECT_EQ(marrowby::Size(bytes), shown) << bytes;
}

}  // namespace
}  // namespace builder_test

namespace builder_test {
namespace {

// The rule a build system reads back: every input once, absolute, with what make and
// Ninja would split on escaped; a file added anywhere in a source tree changes a folder
// that the rule names.
TEST(Depfile, NamesWhatTheBuildReadSoThatMakeAndNinjaReadItBack) {
    ScratchDir dir;
    dir.Write("app $1 #2/payload/Hello.exe", "MZ");
    dir.Write("app $1 #2/payload/deep/er/data.bin", "d");
    dir.Write("app $1 #2/LICENSE.txt", "terms");
    fs::path manifest = dir.Write("app $1 #2/marrowby.toml",
                                  "[product]\nname = \"Hello\"\nversion = \"1\"\npublisher = \"P\"\n"
                                  "[license]\nfile = \"LICENSE.txt\"\n[files]\nsource = \"payload\"\n");
    fs::path stub = dir.Write("stub.exe", "MZ"), translations = dir.path() / "languages";
    dir.Write("languages/de.toml", "");
    dir.Write("languages/notes.txt", "");
    marrowby::BuildPlan plan = marrowby::LoadManifest(manifest);
    std::vector<fs::path> inputs = marrowby::BuildInputs(plan, manifest, stub, translations);
    const fs::path app = dir.path() / "app $1 #2";
    for (const fs::path& expected :
         {manifest, stub, translations / "de.toml", app / "LICENSE.txt", app / "payload", app / "payload/Hello.exe",
          app / "payload/deep", app / "payload/deep/er", app / "payload/deep/er/data.bin"})
        EXPECT_EQ(std::count(inputs.begin(), inputs.end(), expected), 1) << expected;
    EXPECT_EQ(std::count(inputs.begin(), inputs.end(), translations / "notes.txt"), 0);

    std::string rule = marrowby::DependencyRule(dir.path() / "out/setup.exe", inputs);
    auto escaped = [](std::string text) {  // ':' is in a Windows path's drive
        for (auto [from, to] : {std::pair{" ", "\\ "}, {"$", "$$"}, {"#", "\\#"}, {":", "\\:"}})
            for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += std::string(to).size())
                text.replace(at, 1, to);
        return text;
    };
    std::string escapedApp = escaped(app.generic_string());
    EXPECT_EQ(rule.substr(0, rule.find('\n')),
              escaped(fs::absolute(dir.path()).generic_string()) + "/out/setup.exe: \\");
    EXPECT_NE(rule.find("\n  " + escapedApp + "/payload/deep/er/data.bin \\\n"), std::string::npos) << rule;
    EXPECT_EQ(std::count(rule.begin(), rule.end(), '\n'), static_cast<long>(inputs.size()) + 1) << rule;
    EXPECT_EQ(rule.back(), '\n');
    EXPECT_NE(rule.substr(rule.size() - 2, 1), "\\");
}

}  // namespace
}  // namespace builder_test
