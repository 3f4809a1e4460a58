// The winget manifest of a built installer. Everything it says is read back from the
// installer itself: the trailer's unattended bit, the file's hash, the uninstall entry by
// the installer's own loader and rules, the architectures from the entries.
#include "inspect/winget.h"

#include <algorithm>
#include <regex>

#include "base/error.h"
#include "block/package.h"
#include "inspect/inspect.h"
#include "inspect/stub_loader.h"
#include "os/text.h"
#include "pe/container.h"
#include "pe/digest.h"
#include "runtime/exit_codes.h"

namespace marrowby {
namespace {

// The installer's exit codes winget has a response for; the others (no administrator,
// a failed install) are failures winget reports as they are.
const std::pair<uint32_t, const char*> RETURN_RESPONSES[] = {
    {EXIT_PRODUCT_RUNNING, "packageInUse"},
    {EXIT_BAD_DATA, "contactSupport"},
    {EXIT_OS_NOT_SUPPORTED, "systemNotSupported"},
    {EXIT_BAD_SWITCH, "invalidParameter"},
};

// The table's order is the order in which ServedArchitectures returns the names, and so the order
// of the manifest's installers.
const std::pair<uint32_t, const char*> ARCHITECTURES[] = {{ARCH_X86, "x86"}, {ARCH_X64, "x64"}, {ARCH_ARM64, "arm64"}};

// Code points, as the schema's lengths count them.
size_t CodePoints(std::string_view utf8) {
    // Every UTF-8 continuation byte has the bits 10xxxxxx, so counting the other bytes counts
    // characters: the two bytes C3 A9 count as one.
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Both bounds are inclusive. The Error leaves MakeWingetManifest, so no manifest is returned for a
// value out of range.
void CheckLength(const std::string& what, std::string_view value, size_t min, size_t max) {
    size_t n = CodePoints(value);
    if (n < min || n > max)
        throw Error(what + " \"" + std::string(value) + "\" is " + std::to_string(n) +
                    " characters long; winget takes " + std::to_string(min) + " to " + std::to_string(max));
}

// What the schema's patterns for identifiers and versions refuse anywhere: \ / : * ? " <
// > | and the control characters.
bool ForbiddenInNames(char16_t c) {
    // A space is not refused here, because versions share this test: "1.0 beta" passes
    // CheckVersion, while CheckIdentifier adds IsSchemaSpace.
    return (c >= 0x01 && c <= 0x1F) || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos;
}

// The white space of the schema's \s (ECMAScript's), which identifiers must not hold.
bool IsSchemaSpace(char16_t c) {
    // Each of these characters fits in one UTF-16 unit, so callers can test unit by unit without
    // joining surrogate pairs.
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Throws instead of returning an empty result, so the checks that call it can go through the units
// without a failure case of their own.
std::u16string Units(const std::string& utf8) {
    std::optional<std::u16string> units = Utf8ToUtf16(utf8);
    if (!units) throw Error("\"" + utf8 + "\" is not UTF-8");
    return *units;
}

// Two to eight parts joined by dots, each of 1 to 32 characters, no blanks.
void CheckIdentifier(const std::string& id) {
    std::u16string units = Units(id);
    // Starts with one part, as a text without dots is one part: "Ab.Cde" gives 2 and 3. A leading,
    // trailing or doubled dot leaves a part of 0, as "Ab..C" gives 2, 0, 1, and the lower bound
    // below refuses it.
    std::vector<size_t> parts(1, 0);  // characters per part
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t c = units[i];
        if (c == u'.') {
            parts.push_back(0);
            continue;
        }
        if (ForbiddenInNames(c) || IsSchemaSpace(c))
            throw Error("the identifier \"" + id + "\" holds a character winget refuses in one (a blank, \\ / : * ? " +
                        "\" < > | or a control character); give one with --id");
        if (!(c >= 0xDC00 && c <= 0xDFFF)) ++parts.back();  // a surrogate pair is one character
    }
    // The total counts the dots as well: four parts of 32 characters with three dots make 131 and
    // are refused, though each part fits.
    bool fits = parts.size() >= 2 && parts.size() <= 8 && CodePoints(id) <= 128 &&
                std::all_of(parts.begin(), parts.end(), [](size_t n) { return n >= 1 && n <= 32; });
    if (!fits)
        throw Error("the identifier \"" + id +
                    "\" is not Publisher.Product: winget takes 2 to 8 parts of 1 to 32 characters joined by dots; "
                    "give one with --id");
}

void CheckVersion(const std::string& version) {
    std::u16string units = Units(version);
    if (std::any_of(units.begin(), units.end(), ForbiddenInNames))
        throw Error("the package's version \"" + version +
                    "\" holds a character winget refuses in a version (\\ / : * ? \" < > | or a control character)");
    // The minimum of 1 is what refuses a package without a version, since an empty text passes the
    // character test above.
    CheckLength("the package's version", version, 1, 128);
}

void CheckLocale(const std::string& locale) {
    // Only letters and hyphens can match, so "en-US" passes and "en_US" does not. The locale
    // becomes part of a file name in MakeWingetManifest, and this also keeps path separators out
    // of it. The pattern is static so that it is compiled once.
    static const std::regex PATTERN("^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$");
    if (locale.size() > 20 || !std::regex_match(locale, PATTERN))
        throw Error("--locale \"" + locale + "\" is no locale tag winget takes (such as en-US)");
}

void CheckUrl(const std::string& url) {
    // Only this copy of the first eight characters is lowered, so a scheme in capitals is accepted
    // and the address goes into the manifest as it was given.
    std::string scheme = url.substr(0, 8);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    // The scheme with its colon and slashes is eight characters long, so a longer text is needed
    // for anything to follow it. The cast keeps bytes of 0x80 and above from comparing as negative
    // and being taken for blanks.
    bool sound = scheme == "https://" && url.size() > 8 &&
                 std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (!sound) throw Error("--url \"" + url + "\" is not an https address; winget downloads installers over https");
    CheckLength("--url", url, 1, 2048);
}

// A part of the default identifier: the text without what an identifier cannot hold.
std::string IdentifierPart(const std::u16string& text) {
    // Dots are dropped too, so one text can give only one part: "A. B/C" becomes "ABC". A text
    // made only of dropped characters gives an empty part, which CheckIdentifier then refuses,
    // asking for --id.
    std::u16string part;
    for (char16_t c : text)
        if (c != u'.' && !ForbiddenInNames(c) && !IsSchemaSpace(c)) part += c;
    return Utf16ToUtf8(part);
}

// The architectures on which the installer puts its main program (or, for a package
// that starts a command of its own, any file), on a Windows that winget runs on.
std::vector<const char*> ServedArchitectures(const ParsedBlock& block, const UninstallEntry& entry,
                                             const CodePage& codePage) {
    // Both sides of the comparison below go through FoldedFileName, so the main program is matched
    // by its folded file name and not by the entry's exact text.
    std::u16string mainExe = FoldedFileName(entry.mainExe);
    std::vector<const char*> served;
    for (const auto& [bit, name] : ARCHITECTURES) {
        uint32_t arch = bit;  // a structured binding is not captured before C++20's fix
        bool serves = std::any_of(block.entries.begin(), block.entries.end(), [&](const ParsedEntry& e) {
            if (e.flags & FE_DIRECTORY_ONLY) return false;
            // Both systems are tried because an entry may be limited to one of them; it is passed
            // over only if it applies to neither.
            if (!AppliesToHost(e.flags, arch, OS_WIN10) && !AppliesToHost(e.flags, arch, OS_LATER)) return false;
            if (entry.launchCommand) return true;
            // A name that does not decode counts as no match and does not end the search, so
            // another entry can still serve the architecture.
            std::optional<std::string> decoded = codePage.DecodeStrict(e.name);
            return decoded && FoldedFileName(Units(*decoded)) == mainExe;
        });
        if (serves) served.push_back(name);
    }
    return served;
}

std::string Sha256Hex(std::span<const uint8_t> file) {
    std::unique_ptr<Hash> hash = NewHash("sha256");
    hash->Update(file);
    std::string hex;
    // The width of 2 keeps a leading zero, and substr(2) drops the two characters Hex puts in
    // front of the digits. The 32 bytes of the digest thus give 64 characters.
    for (uint8_t b : hash->Finish()) hex += Hex(b, 2).substr(2);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    return hex;
}

// One manifest file: the schema comment, the identity, the fields, the type.
std::string ManifestText(const char* type, const std::string& schemaType, const WingetOptions& options,
                         const std::string& id, const std::string& version, const std::string& fields) {
    // The manifest type follows fields directly, so fields must end with a line break, as Field
    // and the lists built below do.
    return "# yaml-language-server: $schema=https://aka.ms/winget-manifest." + schemaType + "." +
           options.manifestVersion + ".schema.json\n\nPackageIdentifier: " + YamlQuoted(id) +
           "\nPackageVersion: " + YamlQuoted(version) + "\n" + fields + "ManifestType: " + YamlQuoted(type) +
           "\nManifestVersion: " + YamlQuoted(options.manifestVersion) + "\n";
}

// The indent also carries the list structure: "- " starts a new item, and two spaces add a key to
// the item or mapping above.
std::string Field(const std::string& indent, const char* key, std::string_view value) {
    return indent + key + ": " + YamlQuoted(value) + "\n";
}

}  // namespace

// Quoting every value keeps YAML from reading a version such as 1.10 as a number, and the escapes
// keep a quote or line break in package text from ending the value early.
std::string YamlQuoted(std::string_view utf8) {
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // A tab becomes \x09: the two digits are fixed, so a digit that follows in the text is
            // not read as part of the escape.
            out += "\\x" + Hex(c, 2).substr(2);
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x85) {
            out += "\\N";  // NEL, a line break to a YAML 1.1 reader
            // Steps over the second byte of the pair, which the escape already stands for. A lone
            // C2 at the end of the text fails the length test and is copied as it is.
            ++i;
        } else if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\L" : "\\P";  // line and paragraph separators
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The first failed check throws, so the caller gets either the whole set of three files or none.
WingetManifest MakeWingetManifest(std::span<const uint8_t> file, const WingetOptions& options) {
    Installer installer = ReadInstaller(file);
    if (!(installer.trailer.reserved & TRAILER_UNATTENDED))
        throw Error(
            "the installer does not read the unattended switches winget starts it with (/S, /P); build it "
            "with [install] unattended = true");
    ParsedBlock block = ReadBlock(installer.block);
    CodePage codePage(NamesCodePage(block.codePage, {options.codePage}));
    UninstallEntry entry;
    LoadResult loaded = ReadUninstallEntry(file, NamesCodePage(block.codePage, {options.codePage}), entry);
    // This must stay in front of every use of entry, which ReadUninstallEntry fills only when the
    // loader accepts the package.
    if (loaded != LOAD_OK) throw Error("the installer's own loader " + StubVerdictShown(loaded));
    // A mask of 0 skips this test; the entries' own masks are still looked at in
    // ServedArchitectures.
    if (block.osMask && !(block.osMask & (OS_WIN10 | OS_LATER)))
        throw Error("the package serves no Windows version that winget runs on (Windows 10 and later)");
    std::vector<const char*> architectures = ServedArchitectures(block, entry, codePage);
    if (architectures.empty())
        throw Error("the package installs its main program on no architecture of Windows 10 and later");

    CheckUrl(options.url);
    CheckLocale(options.locale);
    std::string name = Utf16ToUtf8(block.settings[SETTING_PRODUCT_NAME]);
    std::string version = Utf16ToUtf8(entry.displayVersion);
    std::string publisher = Utf16ToUtf8(entry.publisher);
    std::string id = options.id;
    // A publisher "Ab Co" with the product "X.Y" gives "AbCo.XY". An identifier given by the user
    // is not altered, but goes through the same check below.
    if (id.empty()) id = IdentifierPart(entry.publisher) + "." + IdentifierPart(block.settings[SETTING_PRODUCT_NAME]);
    CheckIdentifier(id);
    CheckVersion(version);
    CheckLength("the package's publisher", publisher, 2, 256);
    CheckLength("the product name", name, 2, 256);
    CheckLength("--license", options.license, 3, 512);
    CheckLength("--short-description", options.shortDescription, 3, 256);

    WingetManifest manifest;
    // The identifier is part of all three file names. CheckIdentifier has refused slashes,
    // backslashes and colons by now, so it cannot point into another directory.
    manifest.files.push_back({id + ".yaml", ManifestText("version", "version", options, id, version,
                                                         Field("", "DefaultLocale", options.locale))});
    manifest.files.push_back(
        {id + ".locale." + options.locale + ".yaml",
         ManifestText("defaultLocale", "defaultLocale", options, id, version,
                      Field("", "PackageLocale", options.locale) + Field("", "Publisher", publisher) +
                          Field("", "PackageName", name) + Field("", "License", options.license) +
                          Field("", "ShortDescription", options.shortDescription))});

    // The values in angle brackets are placeholders winget fills in. YamlQuoted escapes the quotes
    // around them, so they reach the installer and a path with blanks stays one argument.
    std::string fields = Field("", "InstallerType", "exe") + Field("", "Scope", "machine") + "InstallerSwitches:\n" +
                         Field("  ", "Silent", "/S") + Field("  ", "SilentWithProgress", "/P") +
                         Field("  ", "InstallLocation", "/D=\"<INSTALLPATH>\"") +
                         Field("  ", "Log", "/LOG=\"<LOGPATH>\"") + "ExpectedReturnCodes:\n";
    // The code is written without quotes to stay a YAML number, while the response is a quoted
    // string.
    for (auto [code, response] : RETURN_RESPONSES)
        fields += "- InstallerReturnCode: " + std::to_string(code) + "\n" + Field("  ", "ReturnResponse", response);
    fields += Field("", "ElevationRequirement", "elevatesSelf");
    // The key is made of the name's low bytes, which only for ASCII are the same
    // characters in every code page the installer may run under.
    if (entry.asciiName)
        fields += Field("", "ProductCode", entry.keyName);
    else
        manifest.warnings.push_back("ProductCode left out: the product name \"" + name +
                                    "\" is not ASCII, and the uninstall key's name then depends on the code page "
                                    "of the machine it is installed on");
    fields += "AppsAndFeaturesEntries:\n" + Field("- ", "DisplayName", Utf16ToUtf8(entry.displayName)) +
              Field("  ", "Publisher", publisher) + Field("  ", "DisplayVersion", version);
    // Left out under the same condition as the ProductCode above, so the manifest never gives a
    // key in one place only.
    if (entry.asciiName) fields += Field("  ", "ProductCode", entry.keyName);
    fields += "Installers:\n";
    // The hash covers the whole file, any signature included, so an installer signed after this
    // needs a new manifest.
    std::string sha256 = Sha256Hex(file);
    // One file serves all the architectures, so the items differ only in the architecture: x64 and
    // arm64 give two items with the same address and hash.
    for (const char* architecture : architectures)
        fields += Field("- ", "Architecture", architecture) + Field("  ", "InstallerUrl", options.url) +
                  Field("  ", "InstallerSha256", sha256);
    manifest.files.push_back(
        {id + ".installer.yaml", ManifestText("installer", "installer", options, id, version, fields)});
    return manifest;
}

}  // namespace marrowby
