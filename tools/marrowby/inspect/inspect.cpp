// inspect: the trailer, header, settings, languages and entries of an installer, as text
// or JSON.
#include "inspect/inspect.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <memory>
#include <optional>

#include "pe/authenticode.h"
#include "pe/container.h"
#include "base/error.h"
#include "os/platform.h"
#include "os/filetime.h"
#include "base/json.h"
#include "base/names.h"
#include "pe/resources.h"
#include "os/text.h"

namespace marrowby {
namespace {

std::vector<std::string> BitNames(uint32_t mask, std::span<const NamedBit> bits) {
    std::vector<std::string> names;
    uint32_t known = 0;
    for (const NamedBit& b : bits) {
        known |= b.bit;
        if (mask & b.bit) names.emplace_back(b.name);
    }
    for (uint32_t bit = 0; bit < 32; ++bit)
        if (mask & ~known & (1u << bit)) names.push_back("bit" + std::to_string(bit));
    return names;
}

std::string Join(const std::vector<std::string>& names, const char* empty) {
    if (names.empty()) return empty;
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

std::string IsoTime(uint64_t filetime) {
    return UtcTime(UnixFromFileTime(filetime).seconds);
}

// A package text for the terminal: quoted, control characters escaped.
std::string Shown(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\x" + Hex(c, 2).substr(2);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// What could be read of the installer, piece by piece.
struct Findings {
    size_t fileSize = 0;
    PeInfo pe;
    std::optional<TrailerLocation> trailer;
    std::optional<LzmaProperties> properties;
    std::optional<Installer> installer;
    std::optional<ParsedBlock> block;
    std::string error;
    // The stub's icon group and version block, as Explorer shows them.
    std::vector<std::string> iconSizes;
    std::optional<ParsedVersion> version;
    AuthenticodeReport signature;
};

// A version block name as the manifest's [version] key that sets it, for the JSON.
std::string VersionKey(const std::string& name) {
    static const std::pair<const char*, const char*> KEYS[] = {
        {"CompanyName", "company"},      {"FileDescription", "description"},
        {"FileVersion", "file_version"}, {"InternalName", "internal_name"},
        {"LegalCopyright", "copyright"}, {"OriginalFilename", "original_filename"},
        {"ProductName", "product_name"}, {"ProductVersion", "product_version"}};
    for (auto& [block, key] : KEYS)
        if (name == block) return key;
    std::string snake;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z' && !snake.empty()) snake += '_';
        snake += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return snake;
}

std::string Dotted(const std::array<uint16_t, 4>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

Findings Gather(std::span<const uint8_t> file) {
    Findings f;
    f.fileSize = file.size();
    f.pe = ReadPeInfo(file);
    f.signature = ReadAuthenticode(file);
    try {
        std::vector<Resource> resources = ReadResources(file);
        f.iconSizes = IconSizes(resources);
        for (const Resource& r : resources)
            if (r.type == RES_VERSION && r.name == VERSION_ID) f.version = ReadVersionInfo(r.data);
    } catch (const Error&) {
        // a program whose resources cannot be read shows none; the package may still be intact
    }
    try {
        f.trailer = LocateTrailer(file);
        f.properties = ReadProperties(file.subspan(f.trailer->regionOffset, f.trailer->packedSize));
        f.installer = DecodeInstaller(file, *f.trailer);
        f.block = ReadBlock(f.installer->block);
    } catch (const Error& e) {
        f.error = e.what();
    }
    return f;
}

// The header, the settings, the languages and the entries.
void PrintBlock(const ParsedBlock& block, const CodePage& codePage, std::ostream& out) {
    out << "header: " << block.fileCount << " entries, " << unsigned(block.languageCount) << " languages, license "
        << (block.licenseIndex == LICENSE_NONE ? std::string("none") : "entry " + std::to_string(block.licenseIndex))
        << ", os mask " << Hex(block.osMask, 4) << " (" << Join(BitNames(block.osMask, OS_BITS), "every version")
        << "), flags " << Hex(block.flags, 2)
        << (block.flags & BH_64BIT_REGISTRY ? " (64-bit registry)" : " (32-bit registry)") << ", code page "
        << CodePageShown(block.codePage, codePage.number()) << "\n";
    out << "settings:\n";
    for (uint32_t s = 0; s < SETTING_COUNT; ++s)
        out << "  " << std::left << std::setw(21) << SETTING_NAMES[s] << " "
            << (block.settings[s].empty() ? "(not set)" : Shown(Utf16ToUtf8(block.settings[s]))) << "\n";
    out << "uninstall key: HKLM\\" << UninstallKeyShown(block.settings[SETTING_PRODUCT_NAME]) << "\n";
    for (size_t l = 0; l < block.languages.size(); ++l) {
        const LanguageTexts& language = block.languages[l];
        out << "language " << l << ": " << Hex(language.langId, 4) << " " << Shown(Utf16ToUtf8(language.name));
        if (std::optional<size_t> copied = CopiedLanguage(block.languages, l)) {
            out << ", the texts of language " << *copied << "\n";
            continue;
        }
        out << "\n";
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s)
            out << "  " << std::left << std::setw(21) << SLOT_KEYS[s] << " " << Shown(Utf16ToUtf8(language.strings[s]))
                << "\n";
    }
    out << "entries:\n";
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const ParsedEntry& e = block.entries[i];
        uint32_t osBits = (e.flags & FE_OS_MASK) >> FE_OS_SHIFT;
        out << "  [" << i << "] " << Shown(codePage.Decode(e.name)) << " size=" << e.size
            << " data=" << Hex(e.dataOffset, 8)
            << " arch=" << Join(BitNames(e.flags & FE_ARCH_MASK, ARCH_BITS), "every")
            << " os=" << Join(BitNames(osBits, OS_BITS), "every")
            << " directory_only=" << (e.flags & FE_DIRECTORY_ONLY ? "yes" : "no")
            << " replace_in_use=" << (e.flags & FE_REPLACE_IN_USE ? "yes" : "no") << " flags=" << Hex(e.flags, 8)
            << " time=" << IsoTime(e.lastWriteTime) << " (" << e.lastWriteTime << ")\n";
    }
}

void PrintText(const Findings& findings, const std::string& fileName, const CodePage& codePage, std::ostream& out) {
    out << "file: " << fileName << ", " << findings.fileSize << " bytes\n";
    out << "signed: "
        << (findings.pe.securityOffset ? "yes, certificate table at " + std::to_string(findings.pe.securityOffset) +
                                             " (" + std::to_string(findings.pe.securitySize) + " bytes)"
                                       : std::string(findings.pe.isPe ? "no" : "no (no PE headers)"))
        << "\n";
    for (const std::string& line : SignatureLines(findings.signature)) out << line << "\n";
    if (findings.pe.isPe) {
        out << "icon: " << (findings.iconSizes.empty() ? std::string("none") : "");
        for (size_t i = 0; i < findings.iconSizes.size(); ++i) out << (i ? ", " : "") << findings.iconSizes[i];
        out << "\n";
    }
    if (const auto& v = findings.version) {
        out << "version: file " << Dotted(v->fileVersion) << ", product " << Dotted(v->productVersion) << "\n";
        for (const auto& [key, value] : v->strings)
            out << "  " << std::left << std::setw(21) << key << " " << Shown(value) << "\n";
    }
    if (const auto& t = findings.trailer) {
        out << "trailer: offset " << t->trailerOffset << ", magic at tail position " << t->magicPosition << ", gap "
            << t->gap << " bytes before " << (t->fromSecurityEntry ? "the certificate table" : "the end of the file")
            << " (" << t->end << ")\n";
        out << "  checksum " << Hex(t->checksum, 8);
        if (findings.installer) out << " (matches the block)";
        out << "\n  unpacked size " << t->unpackedSize << "\n  packed size " << t->packedSize << " (region at offset "
            << t->regionOffset << ")\n  reserved " << Hex(t->reserved, 8)
            << ((t->reserved & TRAILER_UNATTENDED) ? " (unattended: the installer reads /S, /P, /D=, /LOG=, /NODESKTOP)"
                                                   : "")
            << "\n";
    }
    if (const auto& p = findings.properties)
        out << "lzma: lc " << p->lc << ", lp " << p->lp << ", pb " << p->pb << ", dictionary " << p->dictionarySize
            << " bytes\n";
    if (findings.installer && findings.installer->unusedInput)
        out << "  " << findings.installer->unusedInput << " compressed bytes left unread behind the block\n";
    if (findings.block) PrintBlock(*findings.block, codePage, out);
    if (findings.block && findings.installer)
        if (std::optional<RemoverReport> r = ReadRemoverReport(*findings.block, findings.installer->block)) {
            out << "builtin remover: entry " << r->program;
            if (r->data) out << ", its data entry " << *r->data;
            if (r->block) {
                const std::u16string& clean = r->block->settings[SETTING_UNINSTALL_ARGS];
                out << ": " << r->block->entries.size() << " names, " << r->block->languages.size()
                    << " languages, clean-up run " << (clean.empty() ? "none" : "\"" + Utf16ToUtf8(clean) + "\"");
            }
            out << "\n";
            for (const std::string& p : r->problems) out << "  problem: " << p << "\n";
            // Its signer beside the installer's: the build signs both with the same key.
            AuthenticodeReport signature = ReadAuthenticode(r->programBytes);
            out << "  " << r->programName << " signed: " << (signature.signedFile ? "yes" : "no") << "\n";
            for (const std::string& line : SignatureLines(signature, false)) out << "  " << line << "\n";
        }
}

// Bit names, or ["every"] for an empty mask, which the stub takes as every bit.
Json NameArray(uint32_t mask, std::span<const NamedBit> bits) {
    Json::Array array;
    for (const std::string& n : BitNames(mask, bits)) array.push_back(n);
    if (array.empty()) array.push_back("every");
    return array;
}

Json VersionJson(const std::optional<ParsedVersion>& version) {
    if (!version) return Json();
    Json strings = Json::Object{};
    for (const auto& [key, value] : version->strings) strings.Set(VersionKey(key), value);
    return Json::Object{{"file_version", Dotted(version->fileVersion)},
                        {"product_version", Dotted(version->productVersion)},
                        {"strings", std::move(strings)}};
}

Json TrailerJson(const TrailerLocation& trailer) {
    return Json::Object{{"end", trailer.end},
                        {"end_from_security_entry", trailer.fromSecurityEntry},
                        {"offset", trailer.trailerOffset},
                        {"magic_position", trailer.magicPosition},
                        {"gap", trailer.gap},
                        {"checksum", trailer.checksum},
                        {"unpacked_size", trailer.unpackedSize},
                        {"packed_size", trailer.packedSize},
                        {"reserved", trailer.reserved},
                        {"unattended", (trailer.reserved & TRAILER_UNATTENDED) != 0},
                        {"region_offset", trailer.regionOffset}};
}

Json LzmaJson(const LzmaProperties& properties, const std::optional<Installer>& installer) {
    return Json::Object{{"lc", properties.lc},
                        {"lp", properties.lp},
                        {"pb", properties.pb},
                        {"dictionary_size", properties.dictionarySize},
                        {"unused_input", installer ? Json(installer->unusedInput) : Json()}};
}

Json HeaderJson(const ParsedBlock& block, const CodePage& codePage) {
    return Json::Object{{"file_count", block.fileCount},
                        {"os_mask", block.osMask},
                        {"os", NameArray(block.osMask, OS_BITS)},
                        {"license_index", block.licenseIndex == LICENSE_NONE ? Json() : Json(block.licenseIndex)},
                        {"language_count", block.languageCount},
                        {"flags", block.flags},
                        {"registry_64bit", (block.flags & BH_64BIT_REGISTRY) != 0},
                        {"code_page", block.codePage},
                        {"names_code_page", codePage.number()}};
}

Json SettingsJson(const ParsedBlock& block) {
    Json settings = Json::Object{};
    for (uint32_t s = 0; s < SETTING_COUNT; ++s)
        settings.Set(std::string(SETTING_KEYS[s]), Utf16ToUtf8(block.settings[s]));
    return settings;
}

Json LanguagesJson(const ParsedBlock& block) {
    Json languages = Json::Array{};
    for (const LanguageTexts& language : block.languages) {
        Json strings = Json::Object{};
        for (uint32_t s = 0; s < UI_STRING_COUNT; ++s)
            strings.Set(std::string(SLOT_KEYS[s]), Utf16ToUtf8(language.strings[s]));
        languages.Push(Json::Object{
            {"langid", language.langId}, {"name", Utf16ToUtf8(language.name)}, {"strings", std::move(strings)}});
    }
    return languages;
}

Json EntriesJson(const ParsedBlock& block, const CodePage& codePage) {
    Json entries = Json::Array{};
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const ParsedEntry& e = block.entries[i];
        uint32_t osBits = (e.flags & FE_OS_MASK) >> FE_OS_SHIFT;
        entries.Push(Json::Object{{"index", i},
                                  {"name", codePage.Decode(e.name)},
                                  {"size", e.size},
                                  {"flags", e.flags},
                                  {"arch_mask", e.flags & FE_ARCH_MASK},
                                  {"arch", NameArray(e.flags & FE_ARCH_MASK, ARCH_BITS)},
                                  {"os_mask", osBits},
                                  {"os", NameArray(osBits, OS_BITS)},
                                  {"directory_only", (e.flags & FE_DIRECTORY_ONLY) != 0},
                                  {"replace_in_use", (e.flags & FE_REPLACE_IN_USE) != 0},
                                  {"last_write_time", e.lastWriteTime},
                                  {"last_write_time_utc", IsoTime(e.lastWriteTime)},
                                  {"name_offset", e.nameOffset},
                                  {"data_offset", e.dataOffset}});
    }
    return entries;
}

// The keys in the order of the text output; what could not be read is left out, or
// null where a reader expects the key.
void PrintJson(const Findings& findings, const std::string& fileName, const CodePage& codePage, std::ostream& out) {
    Json root = Json::Object{};
    root.Set("format_version", JSON_FORMAT_VERSION);
    root.Set("file", fileName);
    root.Set("file_size", findings.fileSize);
    root.Set("signed", findings.pe.securityOffset != 0);
    root.Set("certificate_offset", findings.pe.securityOffset ? Json(findings.pe.securityOffset) : Json());
    root.Set("signature", SignatureJson(findings.signature));
    Json icon = Json::Array{};
    for (const std::string& size : findings.iconSizes) icon.Push(size);
    root.Set("icon", std::move(icon));
    root.Set("version", VersionJson(findings.version));
    if (findings.trailer) root.Set("trailer", TrailerJson(*findings.trailer));
    if (findings.properties) root.Set("lzma", LzmaJson(*findings.properties, findings.installer));
    if (const auto& b = findings.block) {
        root.Set("header", HeaderJson(*b, codePage));
        root.Set("settings", SettingsJson(*b));
        root.Set("uninstall_key", "HKLM\\" + UninstallKeyShown(b->settings[SETTING_PRODUCT_NAME]));
        root.Set("languages", LanguagesJson(*b));
        root.Set("entries", EntriesJson(*b, codePage));
        std::optional<RemoverReport> r =
            findings.installer ? ReadRemoverReport(*b, findings.installer->block) : std::nullopt;
        Json remover;
        if (r) {
            Json problems = Json::Array{};
            for (const std::string& p : r->problems) problems.Push(p);
            remover = Json::Object{
                {"entry", r->program},
                {"data_entry", r->data ? Json(*r->data) : Json()},
                {"names", r->block ? Json(r->block->entries.size()) : Json()},
                {"languages", r->block ? Json(r->block->languages.size()) : Json()},
                {"main_args", r->block ? Json(Utf16ToUtf8(r->block->settings[SETTING_UNINSTALL_ARGS])) : Json()},
                {"signed", ReadPeInfo(r->programBytes).securityOffset != 0},
                {"signature", SignatureJson(ReadAuthenticode(r->programBytes), false)},
                {"problems", std::move(problems)}};
        }
        root.Set("builtin_remover", std::move(remover));
    }
    root.Set("error", findings.error.empty() ? Json() : Json(findings.error));
    out << root << "\n";
}

}  // namespace

bool AppliesToHost(uint32_t flags, uint32_t arch, uint32_t osClass) {
    return EntryAppliesTo(NormalisedEntryFlags(flags), arch, osClass);
}

std::filesystem::path EntryPath(const std::filesystem::path& dir, std::string_view name) {
    std::filesystem::path path = dir;
    for (size_t start = 0; start < name.size();) {
        size_t end = std::min(name.find('\\', start), name.size());
        path /= PathFromUtf8(name.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

uint32_t NamesCodePage(uint16_t header, const ReadOptions& options) {
    return header ? header : options.codePage;
}

std::string CodePageShown(uint16_t header, uint32_t used) {
    if (header) return std::to_string(header);
    return "0 (the machine's ANSI code page; names shown as in " + std::to_string(used) + ")";
}

bool Inspect(std::span<const uint8_t> file, const std::string& fileName, bool json, const ReadOptions& options,
             std::ostream& out, std::ostream& err) {
    Findings findings = Gather(file);
    uint32_t number = NamesCodePage(findings.block ? findings.block->codePage : 0, options);
    std::unique_ptr<CodePage> codePage;
    try {
        codePage = std::make_unique<CodePage>(number);
    } catch (const Error& e) {
        err << "marrowby: " << fileName << ": " << e.what() << "; names are shown as in " << options.codePage << "\n";
        codePage = std::make_unique<CodePage>(options.codePage);
    }
    if (json)
        PrintJson(findings, fileName, *codePage, out);
    else
        PrintText(findings, fileName, *codePage, out);
    if (!findings.error.empty()) err << "marrowby: " << fileName << ": " << findings.error << "\n";
    return findings.error.empty();
}

}  // namespace marrowby
