/*
 * Reports what an installer contains, as text or as JSON, and still reports the readable part of a
 * damaged one. Inspect has Gather run the reading steps one after another into a Findings, which
 * keeps the results reached before the first failure along with its message. PrintText or
 * PrintJson then prints the pieces that are present. Both take the same Findings and share the
 * helpers that turn bit masks and file times into text. The message of a failed step goes into the
 * JSON document itself, but in text mode Inspect adds it after the report.
 */
#include "inspect.h"

#include <ctime>
#include <iomanip>
#include <optional>
#include <toml++/toml.h>

#include "container.h"
#include "error.h"
#include "filetime.h"
#include "names.h"
#include "text.h"

namespace marrowby {
namespace {

// Names come in the order of the table, followed by the set bits the table lacks, so no set bit
// goes unreported. With a table that knows bits 0 and 1, the mask 0b1001 gives the name of bit 0
// and then "bit3".
std::vector<std::string> BitNames(uint32_t mask, std::span<const NamedBit> bits) {
    std::vector<std::string> names;
    uint32_t known = 0;
    for (const NamedBit& b : bits) {
        // Collected whether or not the mask has the bit, since the second loop needs every bit the
        // table can name.
        known |= b.bit;
        if (mask & b.bit) names.emplace_back(b.name);
    }
    for (uint32_t bit = 0; bit < 32; ++bit)
        if (mask & ~known & (1u << bit)) names.push_back("bit" + std::to_string(bit));
    return names;
}

// The caller chooses the text for an empty list, because an empty mask stands for no restriction:
// PrintText passes "every" or "every version".
std::string Join(const std::vector<std::string>& names, const char* empty) {
    if (names.empty()) return empty;
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// Fractions of a second are dropped, which is why the printers give the raw file time as well. A
// year that std::tm cannot hold gives "?".
std::string IsoTime(uint64_t filetime) {
    time_t seconds = static_cast<time_t>(UnixFromFileTime(filetime).seconds);
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm)) return "?";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A package text for the terminal: quoted, control characters escaped.
std::string Shown(const std::string& utf8) {
    std::string out = "\"";
    // The unsigned type matters: where char is signed, the bytes of a multi-byte UTF-8 character
    // would be negative, pass the test for c < 0x20 and be escaped.
    for (unsigned char c : utf8) {
        // The backslash is escaped too, so a text that contains a backslash and an n cannot be
        // mistaken for one with a line break.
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
            // substr(2) cuts the first two characters of what Hex returns, and the \x takes their
            // place.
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
    // Gather fills these optionals from top to bottom and stops at the first failure, so one that
    // is set implies that those above it are set.
    std::optional<TrailerLocation> trailer;
    std::optional<LzmaProperties> properties;
    std::optional<Installer> installer;
    std::optional<ParsedBlock> block;
    // Empty when each step succeeded; Inspect derives its result from this.
    std::string error;
};

// Runs the steps of ReadInstaller separately, so that the trailer survives a failure to decode. A
// wrong checksum, for example, leaves trailer and properties set, installer and block empty, and
// the reason in error. Exceptions other than Error pass through to the caller.
Findings Gather(std::span<const uint8_t> file) {
    Findings f;
    f.fileSize = file.size();
    // Outside the try because ReadPeInfo reports a file without PE headers through isPe, not by
    // throwing.
    f.pe = ReadPeInfo(file);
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

void PrintText(const Findings& f, const std::string& fileName, const CodePage& codePage, std::ostream& out) {
    out << "file: " << fileName << ", " << f.fileSize << " bytes\n";
    out << "signed: "
        << (f.pe.securityOffset ? "yes, certificate table at " + std::to_string(f.pe.securityOffset) + " (" +
                                      std::to_string(f.pe.securitySize) + " bytes)"
                                : std::string(f.pe.isPe ? "no" : "no (no PE headers)"))
        << "\n";
    if (const auto& t = f.trailer) {
        out << "trailer: offset " << t->trailerOffset << ", magic at tail position " << t->magicPosition << ", gap "
            << t->gap << " bytes before " << (t->fromSecurityEntry ? "the certificate table" : "the end of the file")
            << " (" << t->end << ")\n";
        out << "  checksum " << Hex(t->checksum, 8);
        // No comparison is needed here: DecodeInstaller throws when the sums differ, so an
        // installer that is present has matched.
        if (f.installer) out << " (matches the block)";
        out << "\n  unpacked size " << t->unpackedSize << "\n  packed size " << t->packedSize << " (region at offset "
            << t->regionOffset << ")\n  reserved " << t->reserved << "\n";
    }
    if (const auto& p = f.properties)
        out << "lzma: lc " << p->lc << ", lp " << p->lp << ", pb " << p->pb << ", dictionary " << p->dictionarySize
            << " bytes\n";
    if (f.installer && f.installer->unusedInput)
        out << "  " << f.installer->unusedInput << " compressed bytes left unread behind the block\n";
    if (const auto& b = f.block) {
        // The conversion to unsigned makes the language count print as a number even where its
        // type is a character-sized integer, which a stream would print as a character.
        out << "header: " << b->fileCount << " entries, " << unsigned(b->languageCount) << " languages, license "
            << (b->licenseIndex == LICENSE_NONE ? std::string("none") : "entry " + std::to_string(b->licenseIndex))
            << ", os mask " << Hex(b->osMask, 4) << " (" << Join(BitNames(b->osMask, OS_BITS), "every version")
            << "), flags " << Hex(b->flags, 2)
            << (b->flags & BH_64BIT_REGISTRY ? " (64-bit registry)" : " (32-bit registry)") << "\n";
        out << "settings:\n";
        // setw holds for the next item only, so it is repeated for each name, while left stays in
        // force on the stream. An unset setting prints without quotes, which tells it from a
        // package text that reads the same.
        for (uint32_t s = 0; s < SETTING_COUNT; ++s)
            out << "  " << std::left << std::setw(21) << SETTING_NAMES[s] << " "
                << (b->settings[s].empty() ? "(not set)" : Shown(Utf16ToUtf8(b->settings[s]))) << "\n";
        for (size_t l = 0; l < b->languages.size(); ++l) {
            const LanguageTexts& language = b->languages[l];
            out << "language " << l << ": " << Hex(language.langId, 4) << " " << Shown(Utf16ToUtf8(language.name))
                << "\n";
            for (uint32_t s = 0; s < UI_STRING_COUNT; ++s)
                out << "  " << std::left << std::setw(21) << SLOT_KEYS[s] << " "
                    << Shown(Utf16ToUtf8(language.strings[s])) << "\n";
        }
        out << "entries:\n";
        for (size_t i = 0; i < b->entries.size(); ++i) {
            const ParsedEntry& e = b->entries[i];
            // Shifted down to bit 0, an entry's OS bits line up with the header's osMask, so
            // OS_BITS can name both.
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
}

// An empty mask gives an empty array here, where the text report says "every"; a reader of the
// JSON has to know that this means no restriction.
toml::array NameArray(const std::vector<std::string>& names) {
    toml::array array;
    for (const std::string& n : names) array.push_back(n);
    return array;
}

// A piece that could not be read has no key at all, so a consumer must expect trailer, lzma,
// header, settings, languages and entries to be absent. TOML integers are signed 64-bit, hence the
// conversions. The braces in int64_t{...} make the compiler refuse a type that might not fit, and
// the wider unsigned values take a static_cast.
void PrintJson(const Findings& f, const std::string& fileName, const CodePage& codePage, std::ostream& out) {
    toml::table root;
    root.insert("file", fileName);
    root.insert("file_size", static_cast<int64_t>(f.fileSize));
    root.insert("signed", f.pe.securityOffset != 0);
    // Present for unsigned files too, with the value 0.
    root.insert("certificate_offset", static_cast<int64_t>(f.pe.securityOffset));
    if (const auto& t = f.trailer) {
        root.insert("trailer", toml::table{{"end", int64_t{t->end}},
                                           {"end_from_security_entry", t->fromSecurityEntry},
                                           {"offset", int64_t{t->trailerOffset}},
                                           {"magic_position", int64_t{t->magicPosition}},
                                           {"gap", int64_t{t->gap}},
                                           {"checksum", int64_t{t->checksum}},
                                           {"unpacked_size", int64_t{t->unpackedSize}},
                                           {"packed_size", int64_t{t->packedSize}},
                                           {"reserved", int64_t{t->reserved}},
                                           {"region_offset", int64_t{t->regionOffset}}});
    }
    if (const auto& p = f.properties)
        root.insert("lzma", toml::table{{"lc", int64_t{p->lc}},
                                        {"lp", int64_t{p->lp}},
                                        {"pb", int64_t{p->pb}},
                                        {"dictionary_size", int64_t{p->dictionarySize}}});
    if (const auto& b = f.block) {
        root.insert("header", toml::table{{"file_count", int64_t{b->fileCount}},
                                          {"os_mask", int64_t{b->osMask}},
                                          {"os", NameArray(BitNames(b->osMask, OS_BITS))},
                                          {"license_index", int64_t{b->licenseIndex}},
                                          {"language_count", int64_t{b->languageCount}},
                                          {"flags", int64_t{b->flags}},
                                          {"registry_64bit", (b->flags & BH_64BIT_REGISTRY) != 0}});
        toml::table settings;
        // A setting that is not set appears as an empty string, not as a missing key.
        for (uint32_t s = 0; s < SETTING_COUNT; ++s) settings.insert(SETTING_NAMES[s], Utf16ToUtf8(b->settings[s]));
        root.insert("settings", std::move(settings));
        toml::array languages;
        for (const LanguageTexts& language : b->languages) {
            toml::table strings;
            for (uint32_t s = 0; s < UI_STRING_COUNT; ++s)
                strings.insert(SLOT_KEYS[s], Utf16ToUtf8(language.strings[s]));
            languages.push_back(toml::table{{"langid", int64_t{language.langId}},
                                            {"name", Utf16ToUtf8(language.name)},
                                            {"strings", std::move(strings)}});
        }
        root.insert("languages", std::move(languages));
        toml::array entries;
        for (size_t i = 0; i < b->entries.size(); ++i) {
            const ParsedEntry& e = b->entries[i];
            // The same shift as in PrintText. Beside the names, flags keeps the entry's whole
            // value, so bits outside both masks can still be read from it.
            uint32_t osBits = (e.flags & FE_OS_MASK) >> FE_OS_SHIFT;
            entries.push_back(toml::table{{"index", static_cast<int64_t>(i)},
                                          {"name", codePage.Decode(e.name)},
                                          {"size", int64_t{e.size}},
                                          {"flags", int64_t{e.flags}},
                                          {"arch_mask", int64_t{e.flags & FE_ARCH_MASK}},
                                          {"arch", NameArray(BitNames(e.flags & FE_ARCH_MASK, ARCH_BITS))},
                                          {"os_mask", int64_t{osBits}},
                                          {"os", NameArray(BitNames(osBits, OS_BITS))},
                                          {"directory_only", (e.flags & FE_DIRECTORY_ONLY) != 0},
                                          {"replace_in_use", (e.flags & FE_REPLACE_IN_USE) != 0},
                                          {"last_write_time", static_cast<int64_t>(e.lastWriteTime)},
                                          {"last_write_time_utc", IsoTime(e.lastWriteTime)},
                                          {"name_offset", int64_t{e.nameOffset}},
                                          {"data_offset", int64_t{e.dataOffset}}});
        }
        root.insert("entries", std::move(entries));
    }
    // Part of the document, so that the output stays one valid JSON value after a failure; the key
    // is missing when everything was read.
    if (!f.error.empty()) root.insert("error", f.error);
    out << toml::json_formatter{root} << "\n";
}

}  // namespace

// An empty architecture or OS mask and a full one both mean every host, so the empty one is filled
// to give both the same value. A mask with some bits set stays as it is: with no architecture bit
// and one OS bit, just the architecture part changes. Applying it twice changes nothing more.
uint32_t NormalisedFlags(uint32_t flags) {
    if ((flags & FE_ARCH_MASK) == 0) flags |= FE_ARCH_MASK;
    if ((flags & FE_OS_MASK) == 0) flags |= FE_OS_MASK;
    return flags;
}

bool Inspect(std::span<const uint8_t> file, const std::string& fileName, bool json, const ReadOptions& options,
             std::ostream& out) {
    // Built before anything is written, so an Error thrown here leaves out untouched.
    CodePage codePage(options.codePage);
    Findings findings = Gather(file);
    if (json)
        PrintJson(findings, fileName, codePage, out);
    else
        PrintText(findings, fileName, codePage, out);
    if (!findings.error.empty() && !json) out << "error: " << findings.error << "\n";
    // False means that some step failed, although the pieces read before it have been printed by
    // then.
    return findings.error.empty();
}

}  // namespace marrowby
