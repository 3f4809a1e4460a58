// The preview's scratch display and prefix, the driver runs per language and page, and
// their pictures.
#include "preview/preview.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <unistd.h>

#include "pe/container.h"
#include "os/file_io.h"
#include "package/language_choice.h"
#include "base/error.h"
#include "inspect/inspect.h"
#include "block/package.h"
#include "preview/png_image.h"
#include "os/platform.h"
#include "os/process.h"
#include "os/text.h"
#include "ui/ids.h"

extern char** environ;

namespace marrowby {
namespace fs = std::filesystem;
namespace {

// Windows' button and message box ids.
constexpr int ID_OK = 1, ID_CANCEL = 2, ID_YES = 6;

const char* const INSTALL_WINE =
    "marrowby preview runs the installer under Wine on a display of Xvfb; on Debian, install them with\n"
    "  dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386 xvfb";

// ---- Languages and locales --------------------------------------------------------

// Wine 8 takes the user's default language from LC_ALL. The built-in languages first
// (German before the others: the first locale that shows a package's default language,
// when no locale of its own does), then other common ones.
const struct {
    uint16_t langId;
    const char* locale;
} LOCALES[] = {
    {0x0409, "en_US.UTF-8"}, {0x0407, "de_DE.UTF-8"}, {0x0C0A, "es_ES.UTF-8"}, {0x040C, "fr_FR.UTF-8"},
    {0x0410, "it_IT.UTF-8"}, {0x0411, "ja_JP.UTF-8"}, {0x0412, "ko_KR.UTF-8"}, {0x0413, "nl_NL.UTF-8"},
    {0x0415, "pl_PL.UTF-8"}, {0x0416, "pt_BR.UTF-8"}, {0x0419, "ru_RU.UTF-8"}, {0x041F, "tr_TR.UTF-8"},
    {0x0804, "zh_CN.UTF-8"}, {0x0401, "ar_SA.UTF-8"}, {0x0402, "bg_BG.UTF-8"}, {0x0403, "ca_ES.UTF-8"},
    {0x0405, "cs_CZ.UTF-8"}, {0x0406, "da_DK.UTF-8"}, {0x0408, "el_GR.UTF-8"}, {0x040B, "fi_FI.UTF-8"},
    {0x040D, "he_IL.UTF-8"}, {0x040E, "hu_HU.UTF-8"}, {0x0421, "id_ID.UTF-8"}, {0x0414, "nb_NO.UTF-8"},
    {0x0816, "pt_PT.UTF-8"}, {0x0418, "ro_RO.UTF-8"}, {0x041B, "sk_SK.UTF-8"}, {0x041D, "sv_SE.UTF-8"},
    {0x041E, "th_TH.UTF-8"}, {0x0422, "uk_UA.UTF-8"}, {0x042A, "vi_VN.UTF-8"}, {0x0404, "zh_TW.UTF-8"},
    {0x0809, "en_GB.UTF-8"}, {0x0C09, "en_AU.UTF-8"}, {0x1009, "en_CA.UTF-8"}, {0x0C07, "de_AT.UTF-8"},
    {0x0807, "de_CH.UTF-8"}, {0x080C, "fr_BE.UTF-8"}, {0x0C0C, "fr_CA.UTF-8"}, {0x100C, "fr_CH.UTF-8"},
    {0x0810, "it_CH.UTF-8"}, {0x0813, "nl_BE.UTF-8"}, {0x080A, "es_MX.UTF-8"}, {0x0C04, "zh_HK.UTF-8"},
    {0x1004, "zh_SG.UTF-8"}, {0x0814, "nn_NO.UTF-8"}, {0x0C01, "ar_EG.UTF-8"},
};

// The locales the host has, in NormalLocaleName's form. Wine takes the user's language
// from LC_ALL, but a locale the host lacks leaves the C library without UTF-8: names
// outside ASCII in the payload then cannot be written. Besides what `locale -a` lists,
// the C library takes the compiled locales in the folders of $LOCPATH, which a user
// without rights to the system's locales can generate (localedef ... DIR/sv_SE.UTF-8).
// nullopt when there is no `locale` to ask.
std::optional<std::vector<std::string>> HostLocales() {
    std::vector<std::string> names;
    std::optional<fs::path> program = FindProgram("locale");
    if (!program) return std::nullopt;
    std::string output = RunProgram({program->string(), "-a"}).output;
    for (size_t start = 0; start < output.size();) {
        size_t end = std::min(output.find('\n', start), output.size());
        if (end > start) names.push_back(NormalLocaleName(std::string_view(output).substr(start, end - start)));
        start = end + 1;
    }
    const char* locPath = std::getenv("LOCPATH");
    for (std::string_view rest = locPath ? locPath : ""; !rest.empty();) {
        size_t colon = std::min(rest.find(':'), rest.size());
        std::error_code ec;
        for (fs::directory_iterator it(fs::path(rest.substr(0, colon)), ec), end; !ec && it != end; it.increment(ec))
            if (fs::is_regular_file(it->path() / "LC_CTYPE", ec))
                names.push_back(NormalLocaleName(Utf8(it->path().filename())));
        rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    return names;
}

// How Debian generates a locale such as "de_DE.UTF-8".
std::string GenerateCommand(const std::string& locale) {
    std::string base = locale.substr(0, locale.find('.'));
    return "localedef -i " + base + " -f UTF-8 " + locale;
}

// The installer's own choice of language for a user's LANGID.
size_t ChosenLanguage(const std::vector<LanguageTexts>& languages, uint16_t user) {
    return ChooseLanguage(static_cast<uint32_t>(languages.size()), user,
                          [&](uint32_t i) { return languages[i].langId; });
}

// The scripts that Wine's own fonts lack: the language as fontconfig names it, the font
// its pages need (what the warning says and the fontconfig pattern that finds one), and
// the Debian package with such a font. nullptr for the languages Wine's fonts cover
// (Latin, Greek, Cyrillic). Under Thai Wine draws the dialog in the Thai font fontconfig
// offers first, so that font must have Latin letters too (the product name, the path,
// "<", ">"): Noto Sans Thai has none, Loma has both.
struct FontNeed {
    const char* fontLanguage;
    const char* font;
    const char* pattern;
    const char* package;
};

std::optional<FontNeed> FontNeeded(uint16_t langId) {
    switch (langId & PRIMARY_LANGUAGE_MASK) {
        case 0x11:
            return FontNeed{"ja", "a CJK font", ":lang=ja", "fonts-noto-cjk"};
        case 0x12:
            return FontNeed{"ko", "a CJK font", ":lang=ko", "fonts-noto-cjk"};
        case 0x04:
            if (langId == 0x0404 || langId == 0x0C04 || langId == 0x1404)
                return FontNeed{"zh-tw", "a CJK font", ":lang=zh-tw", "fonts-noto-cjk"};
            return FontNeed{"zh-cn", "a CJK font", ":lang=zh-cn", "fonts-noto-cjk"};
        case 0x1E:
            return FontNeed{"th", "a Thai font with Latin letters", ":lang=th:charset=41", "fonts-tlwg-loma-ttf"};
        case 0x0D:
            return FontNeed{"he", "a Hebrew font", ":lang=he", "fonts-noto-core"};
        case 0x01:
            return FontNeed{"ar", "an Arabic font", ":lang=ar", "fonts-noto-core"};
    }
    return std::nullopt;
}

// ---- The scratch display and prefix -----------------------------------------------

// How much of a failed program's output its message quotes.
constexpr size_t OUTPUT_SHOWN = 1500;

// The folder the scratch prefix keeps the preview's own files in, as Windows and Linux
// see it.
constexpr const char* WORK_WINDOWS = "C:\\marrowby-preview";
constexpr const char* WORK_UNIX = "drive_c/marrowby-preview";

// Prefix settings: Wine draws the windows' frames itself (there is no window manager);
// a crash opens no dialog; shortcuts do not reach the host's menus; Windows 10. The
// wizard's title and text view ask for a fixed-pitch font, for which Wine tries these
// three names first, each taken only by a font with the locale's script: Latin, Greek,
// Cyrillic and Arabic keep DejaVu Sans Mono, Hebrew gets DejaVu Sans and Thai Loma, both
// with Latin letters (else Noto's Hebrew and Thai fonts, which have none: an English
// license came out as boxes). The e2e prefixes, where the width tables are measured,
// have the same (tests/e2e/harness.py).
const char* const PREFIX_REG =
    "REGEDIT4\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine]\r\n\"Version\"=\"win10\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n\"Managed\"=\"N\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n\"ShowCrashDialog\"=dword:00000000\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n\"winemenubuilder.exe\"=\"\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n\"Courier New\"=\"DejaVu Sans Mono\"\r\n"
    "\"Liberation Mono\"=\"DejaVu Sans\"\r\n\"Bitstream Vera Sans Mono\"=\"Loma\"\r\n";

// The list of installed programs, which the preview empties between runs.
const char* const UNINSTALL_LIST = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw Error("cannot write " + path.string() + ": " + std::strerror(errno));
}

class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "marrowby-preview.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw Error("cannot create a scratch folder: " + std::string(std::strerror(errno)));
        root_ = pattern;
        removeRoot_.RemoveTree(root_);
        fs::create_directories(root_ / "home");
    }

    ~Scratch() {
        if (serverStarted_) {
            try {
                Run({"wineserver", "-k"}, 60);
            } catch (const Error&) {
            }
        }
        stopServer_.Disarm();
        xvfb_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
        removeRoot_.Disarm();
    }

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void StartDisplay() {
        fs::path log = root_ / "xvfb.log";
        xvfb_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"Xvfb", "-displayfd", "{ready}", "-screen", "0", "1280x1024x24", "-nolisten",
                                     "tcp", "-noreset"},
            log);
        // Xvfb picks a free display and writes its number once it accepts clients.
        std::string number = xvfb_->ReadyLine(30);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            throw Error("Xvfb did not start:\n" + OutputTail(text, OUTPUT_SHOWN));
        }
        display_ = ":" + number;
    }

    // The caption buttons are Marlett's glyphs. A fresh prefix of Debian's Wine 8.0
    // enumerates none of the fonts in Wine's own data folder (fonts-wine), so the buttons
    // came out as the letters "0 1 r"; a font in the prefix's Fonts folder is found.
    void InstallCaptionFont() {
        std::vector<fs::path> folders;
        if (std::optional<std::string> data = EnvironmentValue("WINEDATADIR")) folders.emplace_back(*data);
        if (std::optional<fs::path> wine = FindProgram("wine")) {
            std::error_code ec;
            fs::path real = fs::canonical(*wine, ec);
            if (!ec) folders.push_back(real.parent_path().parent_path() / "share/wine");
            if (!ec) folders.push_back(real.parent_path().parent_path().parent_path() / "share/wine");
        }
        folders.emplace_back("/usr/share/wine");
        folders.emplace_back("/usr/local/share/wine");
        for (const fs::path& folder : folders) {
            std::error_code ec;
            fs::path font = folder / "fonts/marlett.ttf";
            if (!fs::is_regular_file(font, ec)) continue;
            fs::create_directories(prefix_ / "drive_c/windows/Fonts", ec);
            fs::copy_file(font, prefix_ / "drive_c/windows/Fonts/marlett.ttf", fs::copy_options::overwrite_existing,
                          ec);
            if (!ec) return;
        }
    }

    // A fresh prefix with the settings above and a server that stays up between runs.
    void CreatePrefix() {
        prefix_ = root_ / "prefix";
        static const char* const DROPPED[] = {
            "DISPLAY", "WINEPREFIX", "WINEARCH",      "WINEDEBUG",       "WINEDLLOVERRIDES", "WINESERVER", "WINELOADER",
            "LC_ALL",  "HOME",       "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",   "XAUTHORITY"};
        for (char** e = environ; *e; ++e) {
            std::string_view entry = *e;
            std::string_view name = entry.substr(0, entry.find('='));
            if (std::find(std::begin(DROPPED), std::end(DROPPED), name) == std::end(DROPPED)) env_.emplace_back(entry);
        }
        // Wine links the prefix's Desktop and Documents to the home folder: a scratch one,
        // so that the installs' shortcuts stay in the scratch folder.
        for (const std::string& v :
             {"DISPLAY=" + display_, "WINEPREFIX=" + prefix_.string(), std::string("WINEDEBUG=-all"),
              std::string("WINEDLLOVERRIDES=mscoree,mshtml="), "HOME=" + (root_ / "home").string(),
              "XDG_DATA_HOME=" + (root_ / "home/.local/share").string(),
              "XDG_CONFIG_HOME=" + (root_ / "home/.config").string(),
              "XDG_CACHE_HOME=" + (root_ / "home/.cache").string()})
            env_.push_back(v);
        if (std::optional<fs::path> server = FindProgram("wineserver"))
            stopServer_.RunProgram({server->string(), "-k"}, env_);
        fs::create_directories(prefix_);
        serverStarted_ = true;
        Check(Run({"wineserver", "-p"}, 60), "wineserver -p");
        Check(Run({"wineboot", "-i"}, 600), "wineboot -i");
        InstallCaptionFont();
        fs::create_directories(prefix_ / WORK_UNIX / "shots");
        WriteText(prefix_ / WORK_UNIX / "prefix.reg", PREFIX_REG);
        Check(Run({"wine", "regedit", "/S", std::string(WORK_WINDOWS) + "\\prefix.reg"}, 120), "regedit");
        // No drive but C: stays, so that the installer cannot reach the host's files (Z: is /).
        for (const fs::directory_entry& d : fs::directory_iterator(prefix_ / "dosdevices")) {
            std::string name = d.path().filename().string();
            if (name != "c:") fs::remove(d.path());
        }
        x64_ = fs::exists(prefix_ / "drive_c/windows/syswow64");
    }

    ProgramRun Run(const std::vector<std::string>& args, double timeout, const std::string& locale = "") {
        RunOptions options;
        options.environment = env_;
        if (!locale.empty()) options.environment.push_back("LC_ALL=" + locale);
        options.timeoutSeconds = timeout;
        options.installHint = "(see marrowby preview --help)";
        return RunProgram(args, options);
    }

    // Forgets every installation, in both registry views, so that the next run is a fresh
    // install again and not an update. The prefix is a scratch one: nothing else is there.
    // (regedit deletes in the 32-bit view only, under Wine.)
    void Forget() {
        for (const char* view : {"/reg:64", "/reg:32"})
            if (x64_ || std::string_view(view) == "/reg:32")
                Run({"wine", "reg", "delete", UNINSTALL_LIST, view, "/f"}, 120);
    }

    // The Linux path of a path on drive C; nullopt for any other drive or a path with "..".
    std::optional<fs::path> UnixPath(const std::string& windows) const {
        if (windows.size() < 3 || (windows[0] != 'C' && windows[0] != 'c') || windows[1] != ':' || windows[2] != '\\')
            return std::nullopt;
        fs::path path = prefix_ / "drive_c";
        for (size_t start = 3; start < windows.size();) {
            size_t end = std::min(windows.find('\\', start), windows.size());
            std::string part = windows.substr(start, end - start);
            if (part == "..") return std::nullopt;
            if (!part.empty() && part != ".") path /= part;
            start = end + 1;
        }
        return path;
    }

    const fs::path& prefix() const { return prefix_; }
    fs::path work() const { return prefix_ / WORK_UNIX; }
    bool x64() const { return x64_; }

  private:
    static void Check(const ProgramRun& run, const std::string& what) {
        if (run.timedOut) throw Error(what + " did not finish in time");
        if (run.status != 0) throw Error(what + " failed:\n" + OutputTail(run.output, OUTPUT_SHOWN));
    }

    fs::path root_, prefix_;
    std::string display_;
    std::vector<std::string> env_;
    bool serverStarted_ = false, x64_ = true;
    // Interrupted, the newest first: the prefix's server stopped, Xvfb stopped, the folder removed.
    InterruptGuard removeRoot_, stopServer_;
    std::unique_ptr<BackgroundProgram> xvfb_;
};

// ---- Driver runs ------------------------------------------------------------------

std::map<std::string, std::string> ParsePairs(const std::string& output) {
    std::map<std::string, std::string> pairs;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = std::min(output.find('\n', start), output.size());
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char c = line[++i];
                value += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            } else {
                value += line[i];
            }
        }
        pairs[line.substr(0, eq)] = value;
    }
    return pairs;
}

std::string Id(int id) {
    return std::to_string(id);
}

struct Language {
    size_t index;
    const LanguageTexts* texts;
    std::string folder;  // tag or 0xNNNN
    std::string locale;
};

class Session {
  public:
    Session(const PreviewOptions& options, const ParsedBlock& block, Scratch& scratch, std::ostream& out,
            std::ostream& err)
        : options_(options), block_(block), scratch_(scratch), out_(out), err_(err) {}

    void Prepare(const fs::path& driver) {
        fs::copy_file(options_.installer, scratch_.work() / "setup.exe", fs::copy_options::overwrite_existing);
        fs::copy_file(driver, scratch_.work() / "driver.exe", fs::copy_options::overwrite_existing);
        firstFile_ = FirstFileEntry();
        hasRemover_ = std::any_of(block_.entries.begin(), block_.entries.end(),
                                  [](const ParsedEntry& e) { return e.flags & FE_UNINSTALLER; });
    }

    // Every page of one language; false when a page it has could not be saved.
    bool Pages(const Language& l) {
        fs::path folder = options_.output / l.folder;
        fs::create_directories(folder);
        out_ << l.folder << " (" << Hex(l.texts->langId, 4) << ", LC_ALL=" << l.locale << "):\n";
        bool ok = true;
        std::string path;
        std::map<std::string, std::string> r = InstallRun(l, 1500, 24);
        if (r["hold"] == "passed") {
            // A small product on a busy machine: the thread gets further per slice than the
            // slice's length, as stopping it waits for the scheduler, so the second try
            // also stops sooner on the page.
            out_ << "  the installing page passed too fast to be held; again with shorter slices\n";
            Reset(r["text." + Id(IDC_PATH)]);
            r = InstallRun(l, 300, 4);
        }
        path = r["text." + Id(IDC_PATH)];
        for (const char* page : {"license", "destination", "installing", "done"}) {
            if (std::string(page) == "installing" && r["hold"] == "passed") {
                err_ << "marrowby: warning: " << l.folder << ": the installing page passed too fast to be captured\n";
                continue;
            }
            // A page not reached ends the language: the later ones would wait for it in vain.
            if (!Save(l, page, folder, r)) {
                Reset(path);
                return false;
            }
        }
        CheckShownLanguage(l, r);
        // The builtin remover's question, over the installation just made; cancelled there.
        if (hasRemover_ && !path.empty()) ok = Save(l, REMOVER_PAGE, folder, RemoverRun(l, path)) && ok;
        if (!firstFile_) {
            err_ << "marrowby: warning: " << l.folder
                 << ": no failed page: the package has no file for this host to fail to write\n";
        } else if (std::optional<fs::path> onHost = path.empty() ? std::nullopt : scratch_.UnixPath(path)) {
            // A folder where the first file must go: the install cannot write it.
            scratch_.Forget();
            fs::path blocker = *onHost / *firstFile_;
            std::error_code ec;
            fs::remove_all(blocker, ec);
            fs::create_directories(blocker);
            ok = Save(l, "failed", folder, FailRun(l)) && ok;
        } else {
            err_ << "marrowby: warning: " << l.folder << ": no failed page: the proposed folder \"" << path
                 << "\" is not on drive C of the scratch prefix\n";
            ok = false;
        }
        Reset(path);
        return ok;
    }

  private:
    // The first file the installer writes on the scratch prefix's host, as a relative
    // Linux path; nullopt when it writes none.
    std::optional<fs::path> FirstFileEntry() const {
        CodePage codePage(NamesCodePage(block_.codePage, {}));
        uint32_t arch = scratch_.x64() ? ARCH_X64 : ARCH_X86;
        for (const ParsedEntry& e : block_.entries) {
            if (!AppliesToHost(e.flags, arch, OS_WIN10) || (e.flags & FE_DIRECTORY_ONLY)) continue;
            std::optional<std::string> name = codePage.DecodeStrict(e.name);
            if (!name) return std::nullopt;
            return EntryPath({}, *name);
        }
        return std::nullopt;
    }

    std::string Shot(const Language& l, const char* page) const {
        return std::string(WORK_WINDOWS) + "\\shots\\" + std::to_string(l.index) + "-" + page + ".bmp";
    }
    fs::path ShotFile(const Language& l, const char* page) const {
        return scratch_.work() / "shots" / (std::to_string(l.index) + "-" + page + ".bmp");
    }

    // program: the installer, or a program the installation made.
    std::map<std::string, std::string> Drive(const Language& l, std::vector<std::string> steps,
                                             const std::string& program = std::string(WORK_WINDOWS) + "\\setup.exe") {
        for (const char* page : PREVIEW_PAGES) fs::remove(ShotFile(l, page));
        fs::remove(ShotFile(l, REMOVER_PAGE));
        std::vector<std::string> args = {
            "wine", std::string(WORK_WINDOWS) + "\\driver.exe", "--timeout", "30000", "--cwd", WORK_WINDOWS, program};
        args.insert(args.end(), steps.begin(), steps.end());
        ProgramRun run = scratch_.Run(args, 300, l.locale);
        std::map<std::string, std::string> r = ParsePairs(run.output);
        if (run.timedOut)
            r["error"] = "the installer did not finish in time";
        else if (!r.count("exit") && !r.count("error"))
            r["error"] = "the driver failed: " + OutputTail(run.output, 400);
        return r;
    }

    enum class LicenseShot { Capture, Skip };
    // The wizard's first page, as far as the destination page. The wizard opens on the
    // license page even when the package has no license text (the user then sees an
    // empty text view, and so does the picture); its box leads on.
    std::vector<std::string> ToDestination(const Language& l, LicenseShot shot) const {
        std::vector<std::string> steps = {"wait-dialog", "activate", "text:" + Id(IDC_TITLE)};
        if (shot == LicenseShot::Capture) steps.insert(steps.end(), {"sleep:300", "capture:" + Shot(l, "license")});
        steps.insert(steps.end(),
                     {"click:" + Id(IDC_ACCEPT), "wait-visible:" + Id(IDC_PATH), "wait-enabled:" + Id(ID_OK)});
        return steps;
    }

    // License, destination, then Install: the installing page held while it is captured,
    // then the done page. The thread is stopped before the click, so that however late the
    // driver comes to the hold, the install has not run on without it.
    std::map<std::string, std::string> InstallRun(const Language& l, int sliceMicros, int slicesOnPage) {
        std::vector<std::string> steps = ToDestination(l, LicenseShot::Capture);
        steps.insert(
            steps.end(),
            {"text:" + Id(IDC_PATH), "sleep:300", "capture:" + Shot(l, "destination"), "suspend", "click:" + Id(ID_OK),
             "hold-installing:" + std::to_string(sliceMicros) + ":" + std::to_string(slicesOnPage),
             "capture:" + Shot(l, "installing"), "resume", "timeout:60000", "wait-visible:" + Id(IDC_LAUNCH),
             "sleep:300", "capture:" + Shot(l, "done"), "timeout:0"});
        return Drive(l, steps);
    }

    // The remover of the installation in folder, as the uninstall entry starts it: its
    // window captured, then Cancel, so that nothing is removed.
    std::map<std::string, std::string> RemoverRun(const Language& l, std::string folder) {
        if (folder.back() != '\\') folder += '\\';
        return Drive(
            l, {"wait-dialog", "activate", "sleep:300", "capture:" + Shot(l, REMOVER_PAGE), "click:" + Id(ID_CANCEL)},
            folder + "uninstall.exe");
    }

    // Install into the folder that now holds a folder where the first file must go; the
    // prompt that the folder exists is answered Yes.
    std::map<std::string, std::string> FailRun(const Language& l) {
        std::vector<std::string> steps = ToDestination(l, LicenseShot::Skip);
        // The failed page enables Finish last. (Its caption is not waited for: a command
        // line reaches Wine in the host's locale, which need not spell it.)
        steps.insert(steps.end(), {"click:" + Id(ID_OK), "wait-msgbox", "answer:" + Id(ID_YES), "timeout:60000",
                                   "wait-hidden:" + Id(ID_OK), "wait-enabled:" + Id(ID_CANCEL), "sleep:300",
                                   "capture:" + Shot(l, "failed"), "timeout:0"});
        return Drive(l, steps);
    }

    bool Save(const Language& l, const char* page, const fs::path& folder,
              const std::map<std::string, std::string>& r) {
        fs::path bmp = ShotFile(l, page);
        std::error_code ec;
        if (!fs::is_regular_file(bmp, ec)) {
            err_ << "marrowby: " << l.folder << ": the " << page << " page was not reached in time: " << Showed(r)
                 << "\n";
            return false;
        }
        Image image = ReadBmp(ReadWholeFile(bmp));
        fs::path png = folder / (std::string(page) == REMOVER_PAGE ? std::string("remover.png")
                                                                   : std::string("wizard-") + page + ".png");
        WritePng(image, png);
        out_ << "  " << page << ": " << png.string() << " (" << image.width << "x" << image.height << ", "
             << fs::file_size(png) << " bytes)\n";
        return true;
    }

    // What the wizard showed when the run stopped, from the driver's account of it.
    static std::string Showed(const std::map<std::string, std::string>& r) {
        auto get = [&](const char* key) {
            auto it = r.find(key);
            return it == r.end() ? std::string() : it->second;
        };
        std::string exit = get("exit");
        if (r.count("diag.title")) {
            std::string log = get("diag.log");
            return "the wizard showed \"" + get("diag.title") + "\"" +
                   (log.empty() ? ", its log empty" : ", its log ending \"" + log + "\"");
        }
        if (!exit.empty() && std::isdigit(static_cast<unsigned char>(exit[0])))
            return "the installer ended with exit code " + exit;
        if (get("dialog").empty()) return "the wizard did not open";
        return get("error");
    }

    // The first page's title names the language the installer chose.
    void CheckShownLanguage(const Language& l, std::map<std::string, std::string>& r) {
        auto title = r.find("text." + Id(IDC_TITLE));
        if (title == r.end()) return;
        std::string want = Utf16ToUtf8(l.texts->strings[S_LICENSE_TITLE]);
        if (title->second != want)
            err_ << "marrowby: warning: " << l.folder << ": under LC_ALL=" << l.locale
                 << " the installer showed another language (title \"" << title->second << "\")\n";
    }

    // Back to a fresh state: no installation registered, the folder gone.
    void Reset(const std::string& path) {
        scratch_.Forget();
        if (std::optional<fs::path> onHost = path.empty() ? std::nullopt : scratch_.UnixPath(path)) {
            std::error_code ec;
            if (*onHost != scratch_.prefix() / "drive_c") fs::remove_all(*onHost, ec);
        }
    }

    const PreviewOptions& options_;
    const ParsedBlock& block_;
    Scratch& scratch_;
    std::ostream& out_;
    std::ostream& err_;
    std::optional<fs::path> firstFile_;
    bool hasRemover_ = false;  // the package installs the builtin remover
};

// The indexes of the package's languages that --lang names, in its order, each once;
// every language without --lang. Throws Error for a language the package lacks.
std::vector<size_t> WantedLanguages(const ParsedBlock& block, const PreviewOptions& options) {
    std::vector<size_t> wanted;
    for (const LanguageOption& option : options.languages) {
        auto has = std::find_if(block.languages.begin(), block.languages.end(),
                                [&](const LanguageTexts& l) { return l.langId == option.langId; });
        if (has == block.languages.end()) {
            std::string list;
            for (const LanguageTexts& l : block.languages)
                list += (list.empty() ? "" : ", ") + LanguageFolder(l.langId, *options.catalog) + " (" +
                        Hex(l.langId, 4) + ")";
            throw Error("--lang " + option.text + ": the package has no language " + Hex(option.langId, 4) +
                        "; it has " + list);
        }
        size_t index = static_cast<size_t>(has - block.languages.begin());
        if (std::find(wanted.begin(), wanted.end(), index) == wanted.end()) wanted.push_back(index);
    }
    // A copy of another language's texts under a further LANGID looks as that one does.
    if (options.languages.empty())
        for (size_t i = 0; i < block.languages.size(); ++i)
            if (!CopiedLanguage(block.languages, i)) wanted.push_back(i);
    return wanted;
}

// The wanted languages that some locale shows, each with a folder of its own; a warning
// for each of the others. Throws Error when none is left.
// The languages to show, each with a locale the host has that shows it; a language
// without one is skipped, naming the locale to generate, and *skipped is set.
std::vector<Language> ShownLanguages(const ParsedBlock& block, const std::vector<size_t>& wanted,
                                     const LanguageCatalog& catalog, std::ostream& err, bool* skipped) {
    std::optional<std::vector<std::string>> hostLocales = HostLocales();
    auto hostHas = [&](const char* locale) {
        return !hostLocales ||
               std::find(hostLocales->begin(), hostLocales->end(), NormalLocaleName(locale)) != hostLocales->end();
    };
    std::vector<Language> languages;
    std::map<std::string, size_t> folders;
    for (size_t i : wanted) {
        const LanguageTexts& texts = block.languages[i];
        std::string folder = LanguageFolder(texts.langId, catalog);
        LocaleChoice choice = LocaleShowing(block.languages, i, hostHas);
        if (!choice.locale) {
            *skipped = true;
            if (choice.missing)
                err << "marrowby: " << folder << " (" << Hex(texts.langId, 4)
                    << ") is skipped: this host has no locale " << choice.missing << ", which shows it; generate it ("
                    << GenerateCommand(choice.missing) << ") and preview again\n";
            else
                err << "marrowby: language " << i << " (" << Hex(texts.langId, 4)
                    << ") is skipped: no locale is known under which the installer would show it\n";
            continue;
        }
        if (folders[folder]++) folder += "-" + std::to_string(i);
        languages.push_back({i, &texts, folder, choice.locale});
    }
    if (languages.empty()) throw Error("no language of the package can be shown; nothing to preview");
    return languages;
}

// Fonts are only a warning: the pictures are taken anyway.
void WarnOfMissingFonts(const std::vector<Language>& languages, std::ostream& err) {
    std::map<std::string, std::pair<FontNeed, std::string>> needs;  // by font language: the need, a folder
    for (const Language& l : languages)
        if (std::optional<FontNeed> need = FontNeeded(l.texts->langId)) needs[need->fontLanguage] = {*need, l.folder};
    if (needs.empty()) return;
    std::optional<fs::path> fcList = FindProgram("fc-list");
    for (const auto& [lang, need] : needs) {
        // fc-list prints one line per family that matches, nothing when none does.
        bool found = false;
        if (fcList) {
            std::string families = RunProgram({fcList->string(), need.first.pattern, "family"}).output;
            found = families.find_first_not_of("\r\n") != std::string::npos;
        }
        if (!found)
            err << "marrowby: warning: no font for " << lang << " was found (fc-list " << need.first.pattern
                << "): the " << need.second << " pages need " << need.first.font << "; on Debian: apt-get install "
                << need.first.package << "\n";
    }
}

// Wine, Xvfb and the driver; throws Error naming the first that is missing.
void CheckTools(const fs::path& driver) {
    for (const char* tool : {"wine", "wineserver", "wineboot", "Xvfb"})
        if (!FindProgram(tool)) throw Error(std::string(tool) + " is not installed. " + INSTALL_WINE);
    std::error_code ec;
    if (!fs::is_regular_file(driver, ec))
        throw Error("no preview driver at " + driver.string() + " (it is installed with marrowby)");
}

}  // namespace

std::optional<uint16_t> ParseLanguageOption(const std::string& text, const LanguageCatalog& catalog) {
    if (const BuiltInLanguage* l = catalog.Find(text)) return l->texts.langId;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno || *end || value == 0 || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string LanguageFolder(uint16_t langId, const LanguageCatalog& catalog) {
    for (const BuiltInLanguage& l : catalog.languages())
        if (l.texts.langId == langId) return l.tag;
    return Hex(langId, 4);
}

std::string NormalLocaleName(std::string_view name) {
    std::string out;
    size_t dot = name.find('.');
    for (size_t i = 0; i < name.size(); ++i)
        if (!(dot != std::string_view::npos && i > dot && name[i] == '-'))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return out;
}

LocaleChoice LocaleShowing(const std::vector<LanguageTexts>& languages, size_t index,
                           const std::function<bool(const char*)>& hostHas) {
    uint16_t want = languages[index].langId;
    LocaleChoice choice;
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& l : LOCALES) {
            bool fits = pass == 0 ? l.langId == want : pass == 1 ? !((l.langId ^ want) & PRIMARY_LANGUAGE_MASK) : true;
            if (!fits || ChosenLanguage(languages, l.langId) != index) continue;
            if (hostHas(l.locale)) return {l.locale, nullptr};
            if (!choice.missing) choice.missing = l.locale;
        }
    }
    return choice;
}

bool Preview(const PreviewOptions& options, std::ostream& out, std::ostream& err) {
    Installer installer = ReadInstaller(ReadWholeFile(options.installer));
    ParsedBlock block = ReadBlock(installer.block);
    if (block.languages.empty()) throw Error(options.installer.string() + ": the package has no language");
    bool skipped = false;
    std::vector<Language> languages =
        ShownLanguages(block, WantedLanguages(block, options), *options.catalog, err, &skipped);
    WarnOfMissingFonts(languages, err);
    CheckTools(options.driver);

    fs::create_directories(options.output);
    auto start = std::chrono::steady_clock::now();
    Scratch scratch;
    scratch.StartDisplay();
    scratch.CreatePrefix();
    Session session(options, block, scratch, out, err);
    session.Prepare(options.driver);
    bool ok = true;
    for (const Language& l : languages) ok = session.Pages(l) && ok;
    ok = ok && !skipped;
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f s", spent.count());
    out << languages.size() << (languages.size() == 1 ? " language" : " languages") << " in " << seconds << "\n";
    return ok;
}

}  // namespace marrowby
