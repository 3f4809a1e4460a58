// Writes the corpus of good and bad packages from one table. Each line is one file:
// its name, a pattern that a line of verify's report must match, what the file holds or
// what is wrong with it, and the change that makes it from one sound package.
//
//   good-*    sound: the stub reaches its wizard, verify exits 0
//   bad-*     damaged: the stub shows "This setup package is damaged!" and exits 1,
//             verify exits 1 and names the fault
//   unsafe-*  loaded by the stub, which leaves these limits to the builder (text
//             formats, which it shows safely anyway); verify exits 1 and names the fault
//
// Every line becomes NAME.exe, a whole installer: the real stub, the package, the trailer.
// The good ones, and the others whose change lies in the decoded block, also become
// NAME.block, the block exactly as the stub's catalog walk receives it.
//
//   corpus_gen --stub stub.exe --out DIR
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include "pe/container.h"
#include "os/file_io.h"
#include "base/error.h"
#include "block/lzma_codec.h"
#include "base/names.h"
#include "block/package.h"
#include "os/text.h"

namespace fs = std::filesystem;
using namespace marrowby;

namespace {

// Turns a table of small edits into installer files. For each line a fresh Draft starts from the
// same sound package, the line's function edits it at one or more stages, and WriteCase asks for
// the finished file, which makes the stages still missing. An edit therefore carries into the
// stages made after it, while the earlier ones keep their sound values; that is how a case breaks
// exactly one agreement. The main function removes old cases, writes the new ones, then the index,
// and stops at the first error.
constexpr uint64_t FILE_TIME = 133000000000000000ull;  // 2022-06-18, any fixed time

// Two languages, a license, entries for every kind of mask, a directory-only entry and
// the 64-bit registry view. The last entry's contents end the block and hold no zero byte.
PackageSpec SoundPackage() {
    PackageSpec p;
    p.flags = BH_64BIT_REGISTRY;
    p.settings[SETTING_PRODUCT_NAME] = u"Corpus";
    p.settings[SETTING_PRODUCT_VERSION] = u"1.0";
    p.settings[SETTING_PUBLISHER] = u"Marrowby Tests";
    LanguageTexts english{ENGLISH_LANGID, std::u16string(ENGLISH_NAME), BuiltInEnglish()};
    LanguageTexts german{0x0407, u"Deutsch", BuiltInEnglish()};
    german.strings[S_NEXT] = u"Weiter >";
    german.strings[S_BACK] = u"< Zur\u00fcck";
    p.languages = {english, german};
    // A string_view of a literal leaves out its terminating zero, so the contents hold none. The
    // case bad-names-unterminated depends on that for the last entry.
    auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    p.licenseIndex = 0;
    // The cases address these entries by index, and some verify patterns name the index too: 1 is
    // the one whose name gets damaged, 2 and 3 share a name, 4 is the folder without contents, 5
    // is the last. A new entry in between would shift them all.
    p.entries = {
        {"license.txt", ARCH_NONE, FILE_TIME, bytes("The corpus license: use it well.\r\n")},
        {"Corpus.exe", 0, FILE_TIME, bytes("MZ, the corpus program")},
        {"bin\\tool.dll", ARCH_X64, FILE_TIME, bytes("the x64 tool")},
        {"bin\\tool.dll", ARCH_X86, FILE_TIME, bytes("the x86 tool")},
        {"logs\\", FE_DIRECTORY_ONLY, 0, std::monostate{}},
        {"readme.txt", OS_WIN10 << FE_OS_SHIFT | FE_REPLACE_IN_USE, FILE_TIME, bytes("Read me, the last bytes.")},
    };
    return p;
}

// A package on its way to an installer, in four stages: its contents, the decoded block,
// the compressed region, the file. Asking for a stage makes the ones before it; an
// earlier stage can no longer change after that, and the later ones follow from it
// (sizes and checksum from the block, packedSize from the region).
class Draft {
  public:
    // Reach and Keep compare stages as numbers, so the order here must stay the order in which
    // they are made.
    enum Stage { PACKAGE, BLOCK, REGION, FILE };

    explicit Draft(const Bytes& stub) : stub_(stub), package_(SoundPackage()) {}

    // The check runs when the reference is taken, not when it is written through. A reference kept
    // while a later stage is made would change contents that the block no longer follows, so
    // finish the edits before asking for the next stage.
    PackageSpec& Package() {
        Keep(PACKAGE, "the package");
        return package_;
    }
    // The settings are read only on the step from block to region, so they may still change after
    // the block is laid out. Asking for them makes no stage.
    LzmaSettings& Compression() {
        Keep(BLOCK, "the compression");
        return lzma_;
    }
    // Reach comes first, so the first call makes the block and then passes Keep. Once the region
    // exists, Reach does nothing and Keep throws, since an edit would no longer get into the file.
    Bytes& Block() {
        Reach(BLOCK);
        Keep(BLOCK, "the block");
        return block_;
    }
    // Where the pieces of the block start, as the writer laid them out.
    const ParsedBlock& Layout() {
        // There is no Keep here: reading is fine at any stage. The layout is that of the block as
        // first written, so after a case cuts or edits the bytes, the offsets still name the
        // original places.
        Reach(BLOCK);
        return layout_;
    }
    // Layout() is called for its effect, making the block. The position itself comes from fixed
    // sizes: with a header of 12 bytes and entries of 28, entry 1 starts at 12 + 28 = 40, and
    // field is added to that.
    size_t EntryField(uint32_t index, size_t field) {
        Layout();
        return BLOCK_HEADER_SIZE + size_t{FILE_ENTRY_SIZE} * index + field;
    }
    // Needs a package with entries; with none the subtraction would wrap to 0xFFFFFFFF.
    uint32_t LastEntry() { return Layout().fileCount - 1; }
    Bytes& Region() {
        Reach(REGION);
        Keep(REGION, "the region");
        return region_;
    }
    // No Keep is needed, as no stage follows. Nothing is recomputed after an edit here, so a
    // changed field stays at odds with the rest of the file.
    Bytes& File() {
        Reach(FILE);
        return file_;
    }
    // The position is found once, in the freshly assembled file. It stays right when a case
    // changes the gap or damages the magic, where a new search could fail or find another place.
    size_t TrailerAt() {
        Reach(FILE);
        return trailerAt_;
    }
    uint32_t Trailer(size_t field) { return GetU32(File(), TrailerAt() + field); }
    void SetTrailer(size_t field, uint32_t value) { PutU32(File(), TrailerAt() + field, value); }
    // The sum is taken in unsigned 32-bit arithmetic, so a negative delta works by wrapping: 500
    // plus -1 adds 0xFFFFFFFF and gives 499.
    void AddToTrailer(size_t field, int32_t delta) { SetTrailer(field, Trailer(field) + delta); }
    // Zero bytes between the trailer and the end of the file.
    void SetGap(uint32_t bytes) { File().resize(TrailerAt() + TRAILER_SIZE + bytes); }
    // A certificate table of `size` bytes at `at`, named by the stub's security entry, as
    // signing appends one (8-byte aligned, a WIN_CERTIFICATE header).
    void SetCertificateTable(uint32_t at, uint32_t size) {
        // File() makes the last stage if needed, which is why the lines below can write to file_
        // directly.
        PeInfo pe = ReadPeInfo(File());
        if (!pe.isPe) throw Error("the stub has no PE headers");
        // The security entry holds a plain file offset, where other PE directories hold a relative
        // virtual address. The size follows four bytes later.
        PutU32(file_, pe.securityEntryAt, at);
        PutU32(file_, pe.securityEntryAt + 4, size);
    }
    void AppendCertificateTable() {
        constexpr uint32_t SIZE = 64;
        // The table's offset has to be taken before the file grows, as it is the old end of the
        // file.
        uint32_t at = static_cast<uint32_t>(File().size());
        // The size includes the 8-byte header, as dwLength does, so 56 bytes of filler remain.
        // They form no real signature: only the table's place and header matter here.
        file_.resize(at + SIZE, 0xEE);
        PutU32(file_, at, SIZE);        // dwLength
        PutU16(file_, at + 4, 0x0200);  // wRevision: WIN_CERT_REVISION_2_0
        PutU16(file_, at + 6, 0x0002);  // wCertificateType: WIN_CERT_TYPE_PKCS_SIGNED_DATA
        SetCertificateTable(at, SIZE);
    }

    Stage stage() const { return stage_; }
    const Bytes& block() const { return block_; }
    const Bytes& stub() const { return stub_; }

  private:
    // Makes the missing stages in order, so one call can go from the package to the file. A stage
    // that exists is not made again, which keeps the edits a case has made to it.
    void Reach(Stage stage) {
        if (stage_ < BLOCK && stage >= BLOCK) {
            // The block is parsed right after writing, before a case can damage its bytes. A fault
            // set in the package passes through both calls, and if either throws, the whole run
            // ends.
            block_ = WriteBlock(package_, MaxBlockSize(stub_.size()));
            layout_ = ReadBlock(block_);
        }
        if (stage_ < REGION && stage >= REGION) region_ = CompressRegion(block_, lzma_);
        if (stage_ < FILE && stage >= FILE) {
            uint32_t size = static_cast<uint32_t>(block_.size());
            // Size and checksum come from the block as the case left it. Damage in the block thus
            // arrives under a matching checksum and gets as far as the catalog's own checks, while
            // damage in the region leaves both values at those of the intact block.
            file_ = AssembleInstaller(stub_, region_, ByteSum(block_.data(), size), size);
            trailerAt_ = LocateTrailer(file_).trailerOffset;
        }
        // The stage never goes back: a call of Layout() after File() asks for BLOCK and must not
        // open the package for changes again.
        stage_ = std::max(stage_, stage);
    }
    // The argument last is the latest stage at which the piece may still change. After Layout(),
    // for example, stage_ is BLOCK, so Package() throws while Compression() still passes.
    void Keep(Stage last, const std::string& what) const {
        if (stage_ > last) throw Error(what + " is already laid out; change it before the later stages");
    }

    // Held by reference, so the stub's bytes must outlive the draft. They are shared by the cases
    // and const, so one case cannot spoil them for the next.
    const Bytes& stub_;
    PackageSpec package_;
    LzmaSettings lzma_;
    Bytes block_, region_, file_;
    ParsedBlock layout_;
    size_t trailerAt_ = 0;
    Stage stage_ = PACKAGE;
};

// The license index has to go with the entries: index 0 of an empty table would name no entry and
// turn a sound package into a damaged one.
void NoEntries(PackageSpec& p) {
    p.entries.clear();
    p.licenseIndex = LICENSE_NONE;
}

struct Case {
    const char* name;    // good-*, bad-* or unsafe-*
    const char* verify;  // a regular expression that verify's report matches; none for good ones
    // Goes unescaped into a tab-separated line and a Markdown table row, so it must not contain a
    // tab, a line break or a vertical bar.
    const char* what;    // what the file holds, or what is wrong with it
    // A plain function pointer, to which a lambda converts only when it captures nothing. What a
    // case needs has to come from the draft or from constants.
    void (*make)(Draft&);
};

// Cases are written and indexed in this order. A pattern with alternatives belongs to damage whose
// effect depends on the compressed bytes, where the decoder may stop or may run on and yield wrong
// bytes.
const Case CASES[] = {
    // Sound packages.
    {"good-full", nullptr,
     "the package every other line changes: two languages, a license, per-host entries, a folder, 64-bit registry",
     [](Draft&) {}},
    {"good-no-files", nullptr, "no entries and no license: the first language section follows the header",
     [](Draft& d) { NoEntries(d.Package()); }},
    {"good-255-languages", nullptr, "255 languages, as many as languageCount can count",
     [](Draft& d) {
         auto& languages = d.Package().languages;
         // The two sound languages count too, so 253 are added, with ids 0x0801 to 0x08FD.
         // Counting up keeps the added ids distinct.
         for (uint16_t id = 0x0801; languages.size() < LANGUAGE_MAX; ++id)
             languages.push_back({id, u"L", BuiltInEnglish()});
     }},
    {"good-limits-at-edge", nullptr,
     "a ProductName of 75 units, a product title of 127, the license in the last entry, whose contents end the block",
     [](Draft& d) {
         PackageSpec& p = d.Package();
         p.settings[SETTING_PRODUCT_NAME] = std::u16string(PRODUCT_NAME_MAX, u'N');
         // The title is name, space and version: with 128 units of room the version gets 128 - 2 -
         // 75 = 51, and 75 + 1 + 51 = 127 leaves one unit for the terminator.
         p.settings[SETTING_PRODUCT_VERSION] = std::u16string(PRODUCT_TITLE_ROOM - 2 - PRODUCT_NAME_MAX, u'9');
         p.licenseIndex = static_cast<uint16_t>(p.entries.size() - 1);
     }},
    {"good-end-marker", nullptr, "the stream ends with an end marker right behind the block's last byte",
     [](Draft& d) { d.Compression().endMarker = true; }},
    {"good-lzma-lc4", nullptr, "lc 4, lp 0, pb 0: lc + lp at liblzma's limit of 4",
     [](Draft& d) {
         d.Compression().lc = 4;
         d.Compression().lp = 0;
         d.Compression().pb = 0;
     }},
    {"good-lzma-lp4-pb4", nullptr, "lc 0, lp 4, pb 4: the largest lp and pb",
     [](Draft& d) {
         // The property byte is (pb * 5 + lp) * 9 + lc, here (20 + 4) * 9 + 0 = 216.
         d.Compression().lc = 0;
         d.Compression().lp = 4;
         d.Compression().pb = 4;
     }},
    {"good-dictionary-zero", nullptr,
     "a dictionary size of 0 in the property bytes, which counts as the smallest (the block is below 4 KiB)",
     [](Draft& d) {
         // The edits must follow the stages: first the package is made small, then the block is
         // measured, then the region is changed. After Block() the package is closed.
         NoEntries(d.Package());
         d.Package().languages.resize(1);
         // No match can reach back farther than the start of the block, so a block of at most 4
         // KiB decodes with the smallest dictionary, whatever size the encoder had used. A larger
         // sound package would make this case fail for a reason of its own.
         if (d.Block().size() > 4096) throw Error("the block must fit the smallest dictionary");
         // Bytes 1 to 4 are the dictionary size. Byte 0, which holds lc, lp and pb, must stay or
         // the stream would decode wrongly.
         std::fill(d.Region().begin() + 1, d.Region().begin() + LZMA_PROPS_SIZE, 0);
     }},
    {"good-trailer-reserved", nullptr, "the trailer's reserved field is 0xFFFFFFFF",
     [](Draft& d) { d.SetTrailer(offsetof(PackageTrailer, reserved), 0xFFFFFFFF); }},
    {"good-gap-0", nullptr, "the trailer ends exactly at the end of the file (the magic at tail position 32)",
     [](Draft& d) { d.SetGap(0); }},
    {"good-gap-16", nullptr, "16 zero bytes behind the trailer, the widest gap (the magic at tail position 16)",
     [](Draft& d) { d.SetGap(TRAILER_MAX_GAP); }},
    {"good-names-double-byte", nullptr,
     "names in code page 932 whose characters end in the byte of a backslash (\u8868 is 95 5C), as both judges decode "
     "them in that code page",
     [](Draft& d) {
         PackageSpec& p = d.Package();
         CodePage shiftJis(932);
         p.codePage = static_cast<uint16_t>(shiftJis.number());
         // In this code page U+30BD is 83 5C and U+8868 is 95 5C, so the name holds the byte 5C
         // three times, but only the middle one is a separator. Splitting by bytes would cut both
         // characters apart.
         p.entries[2].name = *shiftJis.Encode("\u30bd\u30d5\u30c8\\\u8868.dll");
         // Entries 2 and 3 are the same file for two architectures, so they keep one name.
         p.entries[3].name = p.entries[2].name;
         // Read by bytes, this name would seem to end with a backslash, as the folder entry's name
         // does.
         p.entries[5].name = *shiftJis.Encode("\u8868");
     }},
    {"good-certificate-table", nullptr,
     "a certificate table behind the package, named by the security entry: the trailer lies in front of it",
     [](Draft& d) { d.AppendCertificateTable(); }},

    // The trailer: where it is found, and what it says.
    {"bad-trailer-none", "no package appended", "the bare stub, with nothing appended",
     [](Draft& d) { d.File() = d.stub(); }},
    {"bad-trailer-magic", "end of the package is missing", "the magic's last byte is 0xEE instead of 0xEF",
     [](Draft& d) { d.File()[d.TrailerAt() + offsetof(PackageTrailer, magic) + 3] = 0xEE; }},
    {"bad-trailer-gap-17", "end of the package is missing",
     "17 zero bytes behind the trailer: the magic lies below tail position 16",
     [](Draft& d) { d.SetGap(TRAILER_MAX_GAP + 1); }},
    {"bad-trailer-second-magic", "compressed bytes, but only",
     "a copy of the magic ends the 8-byte gap; the nearer one wins and its trailer is nonsense",
     [](Draft& d) {
         // The real trailer stays whole in front of the gap. The copied magic fills the last four
         // of the gap's eight bytes, so the result depends on which of the two the search takes.
         d.SetGap(8);
         PutU32(d.File(), d.File().size() - 4, TRAILER_MAGIC);
     }},
    {"bad-trailer-checksum", "checksum", "the checksum is one more than the block's byte sum",
     [](Draft& d) { d.AddToTrailer(offsetof(PackageTrailer, checksum), 1); }},
    {"bad-packed-size-in-front", "compressed bytes, but only",
     "packedSize reaches one byte in front of the file's start",
     [](Draft& d) { d.SetTrailer(offsetof(PackageTrailer, packedSize), static_cast<uint32_t>(d.TrailerAt() + 1)); }},
    {"bad-packed-size-whole-image", "LZMA properties",
     "packedSize reaches back to the file's first byte: \"M\" is read as lc 5, lp 3",
     [](Draft& d) { d.SetTrailer(offsetof(PackageTrailer, packedSize), static_cast<uint32_t>(d.TrailerAt())); }},
    {"bad-packed-size-larger", "checksum|cannot be decoded|LZMA properties",
     "packedSize one more: the region starts at the stub's last byte",
     [](Draft& d) { d.AddToTrailer(offsetof(PackageTrailer, packedSize), 1); }},
    {"bad-packed-size-smaller", "checksum|cannot be decoded|LZMA properties",
     "packedSize one less: the region starts at the dictionary size",
     [](Draft& d) { d.AddToTrailer(offsetof(PackageTrailer, packedSize), -1); }},
    {"bad-packed-size-4", "fewer than the 5 property bytes", "packedSize 4, fewer than the five property bytes",
     [](Draft& d) { d.SetTrailer(offsetof(PackageTrailer, packedSize), LZMA_PROPS_SIZE - 1); }},
    {"bad-certificate-past-end", "past the end",
     "the security entry names a certificate table beyond the end of the file",
     [](Draft& d) { d.SetCertificateTable(static_cast<uint32_t>(d.File().size() + 8), 64); }},
    {"bad-certificate-over-package", "no package in front of its certificate table",
     "the security entry names the trailer's start as the certificate table's: no magic in front of it",
     [](Draft& d) {
         // The size is chosen so that the table ends exactly with the file. Only its start is
         // wrong, and the case cannot fail for reaching past the end.
         d.SetCertificateTable(static_cast<uint32_t>(d.TrailerAt()),
                               static_cast<uint32_t>(d.File().size() - d.TrailerAt()));
     }},

    // The LZMA properties and stream.
    {"bad-lzma-props-225", "225 or more", "properties byte 225, the first that names no lc, lp, pb",
     [](Draft& d) { d.Region()[0] = LZMA_PROPS_LIMIT; }},
    {"bad-lzma-props-255", "225 or more", "properties byte 255", [](Draft& d) { d.Region()[0] = 0xFF; }},
    {"bad-lzma-lc4-lp1", "LZMA properties", "lc 4, lp 1: the format allows it, liblzma takes lc + lp up to 4 only",
     [](Draft& d) { d.Region()[0] = 4 + 9 * 1; }},
    {"bad-lzma-props-224", "LZMA properties", "properties byte 224: lc 8, lp 4, pb 4, the largest the format allows",
     [](Draft& d) { d.Region()[0] = LZMA_PROPS_LIMIT - 1; }},
    {"bad-lzma-corrupt-start", "cannot be decoded", "the range coder's first byte is 0x80 instead of 0",
     [](Draft& d) { d.Region()[LZMA_PROPS_SIZE] = 0x80; }},
    {"bad-lzma-corrupt-middle", "cannot be decoded|checksum", "eight bytes in the middle of the stream inverted",
     [](Draft& d) {
         Bytes& r = d.Region();
         // Inverting changes a byte whatever its value, so the damage is certain even when the
         // compressed bytes differ after a change to the sound package.
         for (size_t i = 0; i < 8; ++i) r[r.size() / 2 + i] ^= 0xFF;
     }},

    // The sizes in the trailer against the stream.
    {"bad-stream-cut", "cannot be decoded",
     "the stream cut to half its length, packedSize to match: the input runs out",
     [](Draft& d) { d.Region().resize(d.Region().size() / 2); }},
    {"bad-stream-props-only", "cannot be decoded", "a region of the five property bytes alone",
     [](Draft& d) { d.Region().resize(LZMA_PROPS_SIZE); }},
    {"bad-unpacked-size-larger", "cannot be decoded",
     "unpackedSize one more than the stream holds: the input runs out first",
     [](Draft& d) { d.AddToTrailer(offsetof(PackageTrailer, unpackedSize), 1); }},
    {"bad-end-marker-early", "ends after",
     "an end marker 100 bytes before unpackedSize: the checksum matches the bytes decoded, not what was promised",
     [](Draft& d) {
         // The marker must be set first: AddToTrailer makes the file, and after that Compression()
         // throws.
         d.Compression().endMarker = true;
         d.AddToTrailer(offsetof(PackageTrailer, unpackedSize), 100);
     }},
    {"bad-unpacked-size-smaller", "checksum", "unpackedSize one less: the byte sum misses the block's last byte",
     [](Draft& d) { d.AddToTrailer(offsetof(PackageTrailer, unpackedSize), -1); }},
    {"bad-unpacked-size-prefix", "run past the end of the block",
     "unpackedSize and checksum cover the block up to its file data: decoding stops there, and the entries point past "
     "it",
     [](Draft& d) {
         // Entry 0's contents come first in the file data, so this offset is the length of
         // everything before them. Size and checksum are both set to that prefix; with only the
         // size changed, the checksum would fail before the entries are looked at.
         uint32_t dataStart = d.Layout().entries[0].dataOffset;
         d.SetTrailer(offsetof(PackageTrailer, unpackedSize), dataStart);
         d.SetTrailer(offsetof(PackageTrailer, checksum), ByteSum(d.block().data(), dataStart));
     }},
    {"bad-unpacked-size-huge", "LZMA yields at most",
     "unpackedSize 0xFFFFFFFF: more than the stub can allocate, far more than the stream holds",
     [](Draft& d) { d.SetTrailer(offsetof(PackageTrailer, unpackedSize), 0xFFFFFFFF); }},
    {"bad-unpacked-size-zero", "checksum", "unpackedSize 0, the checksum still the whole block's",
     [](Draft& d) { d.SetTrailer(offsetof(PackageTrailer, unpackedSize), 0); }},

    // The block header and the entry table.
    {"bad-block-empty", "block header", "a block of no bytes (unpackedSize 0, checksum 0)",
     [](Draft& d) { d.Block().clear(); }},
    {"bad-block-short-header", "block header", "a block of 11 bytes, one short of the header",
     [](Draft& d) { d.Block().resize(BLOCK_HEADER_SIZE - 1); }},
    {"bad-entries-too-many", "file entries", "fileCount one more than the block has room for",
     [](Draft& d) {
         // The division rounds down to the entries that fit, and one is added. In a block of 1000
         // bytes 988 / 28 gives 35, so the count is 36 and the table would end at 12 + 36 * 28 =
         // 1020.
         PutU32(d.Block(), offsetof(BlockHeader, fileCount),
                static_cast<uint32_t>((d.Block().size() - BLOCK_HEADER_SIZE) / FILE_ENTRY_SIZE + 1));
     }},
    {"bad-entries-wrap", "file entries",
     "fileCount 153391690: 12 + 28 x fileCount wraps in 32 bits to 36, inside the table",
     [](Draft& d) {
         // This division rounds up, giving the smallest count whose table size reaches 2^32:
         // 153391690 * 28 is 2^32 + 24, and the header's 12 bytes make the wrapped sum 36.
         PutU32(d.Block(), offsetof(BlockHeader, fileCount),
                static_cast<uint32_t>(((uint64_t{1} << 32) + FILE_ENTRY_SIZE - 1) / FILE_ENTRY_SIZE));
     }},
    {"bad-license-index", "license index", "licenseIndex equals fileCount: it names no entry",
     [](Draft& d) { d.Package().licenseIndex = static_cast<uint16_t>(d.Package().entries.size()); }},
    {"bad-license-index-fffe", "license index", "licenseIndex 0xFFFE, one below the value for no license",
     [](Draft& d) { d.Package().licenseIndex = LICENSE_NONE - 1; }},

    // The language sections and the settings: every string ends inside the block.
    {"bad-languages-none", "languageCount",
     "languageCount 0, the two sections still in place: no language 0 to fall back on",
     [](Draft& d) { d.Block()[offsetof(BlockHeader, languageCount)] = 0; }},
    {"bad-languages-too-many", "runs past the end",
     "languageCount 200 with two sections: the walk runs through settings and names to the block's end",
     [](Draft& d) { d.Block()[offsetof(BlockHeader, languageCount)] = 200; }},
    {"bad-strings-cut-in-langid", "LANGID", "the block ends inside the first LANGID",
     [](Draft& d) { d.Block().resize(d.Layout().languagesOffset + 1); }},
    {"bad-strings-cut-in-language-name", "language 0 name", "the block ends inside the first language's name",
     [](Draft& d) { d.Block().resize(d.Layout().languagesOffset + 2 + 6); }},
    {"bad-strings-cut-in-ui-string", "language 1 string app_running",
     "the block ends one byte before the end of the last UI string's terminator",
     [](Draft& d) { d.Block().resize(d.Layout().settingsOffset - 1); }},
    {"bad-strings-cut-in-setting", "setting ProductName", "the block ends inside the ProductName setting",
     [](Draft& d) { d.Block().resize(d.Layout().settingsOffset + 5); }},
    {"bad-strings-half-terminator", "setting UnsupportedOsTarget",
     "no names or data; the block ends one byte into the last setting's terminator",
     [](Draft& d) {
         // Without entries the settings are the last thing in the block, so removing one byte
         // halves the two-byte terminator of the last setting.
         NoEntries(d.Package());
         d.Block().pop_back();
     }},
    {"bad-settings-no-product-name", "ProductName: is required", "ProductName empty",
     [](Draft& d) { d.Package().settings[SETTING_PRODUCT_NAME].clear(); }},
    {"bad-settings-no-version", "ProductVersion: is required", "ProductVersion empty",
     [](Draft& d) { d.Package().settings[SETTING_PRODUCT_VERSION].clear(); }},
    {"bad-settings-no-publisher", "Publisher: is required", "Publisher empty",
     [](Draft& d) { d.Package().settings[SETTING_PUBLISHER].clear(); }},
    {"bad-settings-long-product-name", "at most 75 fit",
     "a ProductName of 76 units, one more than the uninstall key path holds",
     [](Draft& d) { d.Package().settings[SETTING_PRODUCT_NAME] = std::u16string(PRODUCT_NAME_MAX + 1, u'N'); }},
    {"bad-settings-long-product-title", "product title",
     "a product title (name, space, version) of 128 units, one more than its buffer holds",
     [](Draft& d) {
         d.Package().settings[SETTING_PRODUCT_NAME] = std::u16string(PRODUCT_NAME_MAX, u'N');
         // One unit more than in good-limits-at-edge: 128 - 1 - 75 = 52, and 75 + 1 + 52 = 128
         // leaves no unit for the terminator. The name stays at its own limit, so only the title
         // is too long.
         d.Package().settings[SETTING_PRODUCT_VERSION] =
             std::u16string(PRODUCT_TITLE_ROOM - 1 - PRODUCT_NAME_MAX, u'9');
     }},

    // File names and contents.
    {"bad-names-offset-past-end", "no terminator", "an entry's nameOffset points at the first byte behind the block",
     [](Draft& d) {
         // A nameOffset counts from the start of the names, not of the block, so namesOffset is
         // subtracted to land on the block's end.
         PutU32(d.Block(), d.EntryField(1, offsetof(FileEntry, nameOffset)),
                static_cast<uint32_t>(d.Block().size() - d.Layout().namesOffset));
     }},
    {"bad-names-offset-far", "no terminator", "nameOffset 0x7FFFFFF0, far outside the block",
     [](Draft& d) { PutU32(d.Block(), d.EntryField(0, offsetof(FileEntry, nameOffset)), 0x7FFFFFF0); }},
    {"bad-names-unterminated", "no terminator",
     "the last entry's name starts in its contents, which run to the block's end without a zero byte",
     [](Draft& d) {
         // A dataOffset counts from the block's start and a nameOffset from the names, hence the
         // subtraction. The name then begins at the first byte of the entry's contents.
         PutU32(d.Block(), d.EntryField(d.LastEntry(), offsetof(FileEntry, nameOffset)),
                d.Layout().entries.back().dataOffset - d.Layout().namesOffset);
     }},
    {"bad-data-past-end", "run past the end of the block",
     "the last entry's contents reach one byte past the block's end",
     [](Draft& d) {
         // It has to be the last entry: in an earlier one, a byte more would only reach into the
         // contents that follow and still lie inside the block.
         PutU32(d.Block(), d.EntryField(d.LastEntry(), offsetof(FileEntry, size)), d.Layout().entries.back().size + 1);
     }},
    {"bad-data-wraps", "run past the end of the block",
     "dataOffset 0xFFFFFF00 and size 0x108: their 32-bit sum wraps to 8",
     [](Draft& d) {
         // Both fields have to change together. A check that adds them in 32 bits would see an end
         // at 8, inside the block, and let the entry through.
         PutU32(d.Block(), d.EntryField(1, offsetof(FileEntry, dataOffset)), 0xFFFFFF00);
         PutU32(d.Block(), d.EntryField(1, offsetof(FileEntry, size)), 0x108);
     }},
    {"bad-data-empty-past-end", "run past the end of the block",
     "an empty entry whose dataOffset lies one byte behind the block",
     [](Draft& d) {
         // Entry 4 is the folder, whose size is 0. The offset is one past the block's end because
         // an empty entry exactly at the end would not run past it.
         PutU32(d.Block(), d.EntryField(4, offsetof(FileEntry, dataOffset)),
                static_cast<uint32_t>(d.Block().size() + 1));
     }},

    // Names that leave the installation folder.
    {"bad-names-parent", "entry 1: .*component",
     "a file name with a \"..\" component, which would write outside the folder",
     [](Draft& d) { d.Package().entries[1].name = "..\\evil.exe"; }},
    {"bad-names-drive", "entry 1: .*names a drive", "a file name with a drive, which would write outside the folder",
     [](Draft& d) { d.Package().entries[1].name = "C:\\evil.exe"; }},
    {"bad-names-root", "entry 1: .*starts with a backslash", "a file name that starts with a backslash",
     [](Draft& d) { d.Package().entries[1].name = "\\evil.exe"; }},
    {"bad-names-forward-slash", "entry 1: .*forward slash", "a file name with a forward slash",
     [](Draft& d) { d.Package().entries[1].name = "bin/evil.exe"; }},
    {"bad-names-empty", "entry 1: is empty", "an empty file name",
     [](Draft& d) { d.Package().entries[1].name.clear(); }},
    {"bad-main-exe-parent", "MainExe: .*component", "a MainExe with a \"..\" component",
     [](Draft& d) { d.Package().settings[SETTING_MAIN_EXE] = u"..\\Corpus.exe"; }},
    {"bad-names-device", "entry 1: .*device", "a file name that Windows opens as a device (CON.txt)",
     [](Draft& d) { d.Package().entries[1].name = "bin\\CON.txt"; }},
    {"bad-names-trailing-dot", "entry 1: .*ending with a dot", "a file name ending with a dot, which Windows strips",
     [](Draft& d) { d.Package().entries[1].name = "evil."; }},
    {"bad-names-stream", "entry 1: .*colon", "a file name that names an alternate data stream",
     [](Draft& d) { d.Package().entries[1].name = "app.exe:evil"; }},

    // Limits the stub leaves to the builder.
    {"unsafe-strings-two-arguments", "launch: holds more than one %s",
     "a launch text with two %s: it receives one argument",
     [](Draft& d) { d.Package().languages[1].strings[S_LAUNCH] = u"%s and %s"; }},
    {"unsafe-strings-stray-percent", "finish_subtitle: a percent sign",
     "a formatted text with a percent sign that starts no %s or %%",
     [](Draft& d) { d.Package().languages[0].strings[S_FINISH_SUBTITLE] = u"%s: 100% done"; }},
    {"unsafe-strings-too-long", "dest_subtitle: shows",
     "a destination subtitle that shows 300 units, more than its buffer holds",
     [](Draft& d) { d.Package().languages[0].strings[S_DEST_SUBTITLE] = std::u16string(300, u'x'); }},
    {"unsafe-config-args-order", "ConfigArgs: .*comes before an integer",
     "ConfigArgs with the string conversion before the integer one",
     [](Draft& d) { d.Package().settings[SETTING_CONFIG_ARGS] = u"/config %s %d"; }},
};

// Binary mode keeps Windows from turning each 0x0A byte into two. An empty vector is fine and
// gives an empty file, as bad-block-empty needs for its block.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream buffers its output, so a full disk may show only on the flush. Left to the
    // destructor, the failure would go unnoticed.
    if (!out.flush()) throw Error("cannot write " + path.string());
}

bool HasPrefix(std::string_view name, std::string_view prefix) {
    // A name shorter than the prefix yields a shorter piece, which compares unequal; nothing is
    // read past its end.
    return name.substr(0, prefix.size()) == prefix;
}

// One case: its installer, and its block when that is what the case is about.
void WriteCase(const Case& c, const Bytes& stub, const fs::path& dir) {
    bool good = HasPrefix(c.name, "good-");
    if (!good && !HasPrefix(c.name, "bad-") && !HasPrefix(c.name, "unsafe-"))
        throw Error("the name does not start with good-, bad- or unsafe-");
    // Checks both directions: a good case with a pattern is refused as well as a damaged one
    // without, since an empty pattern is what marks a good line in the index.
    if (good != (c.verify == nullptr)) throw Error("good cases have no verify pattern, the others one");
    Draft draft(stub);
    c.make(draft);
    // Must be read before File() below, which raises the stage to FILE for any case. It tells how
    // far the case itself went.
    Draft::Stage changed = draft.stage();
    WriteBytes(dir / (std::string(c.name) + ".exe"), draft.File());
    // A case that never went past BLOCK has its change in the block, so the block is worth a file
    // of its own. By now File() has made it, even for a case that edited the package alone or
    // nothing.
    if (good || changed <= Draft::BLOCK) WriteBytes(dir / (std::string(c.name) + ".block"), draft.block());
}

// index.tsv for the tests (name, verify pattern, description), README.md for people.
void WriteIndex(const fs::path& dir) {
    std::ofstream tsv(dir / "index.tsv", std::ios::trunc);
    std::ofstream md(dir / "README.md", std::ios::trunc);
    md << "# The package corpus\n\nWritten by the build from the table in tests/corpus/corpus.cpp; see "
          "tests/corpus/README.md.\n\n| File | What it holds, or what is wrong |\n|---|---|\n";
    for (const Case& c : CASES) {
        // Streaming a null pointer is not allowed, so a good case writes an empty middle column.
        // The column stays, which keeps the description third on each line.
        tsv << c.name << '\t' << (c.verify ? c.verify : "") << '\t' << c.what << '\n';
        md << "| " << c.name << " | " << c.what << " |\n";
    }
    if (!tsv.flush() || !md.flush()) throw Error("cannot write the index in " + dir.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::string stubPath, outPath;
    // Options are read in pairs with their values. An option left without a value at the end is
    // not read, and an unknown one is skipped with its value; a missing path then shows in the
    // check below.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        if (option == "--stub") stubPath = argv[i + 1];
        if (option == "--out") outPath = argv[i + 1];
    }
    if (stubPath.empty() || outPath.empty()) {
        std::cerr << "usage: corpus_gen --stub STUB --out DIR\n";
        return 2;
    }
    try {
        Bytes stub = ReadWholeFile(stubPath);
        fs::path dir(outPath);
        fs::create_directories(dir);
        // Files of a line since renamed or removed must not linger as a case of their own.
        for (const fs::directory_entry& file : fs::directory_iterator(dir)) {
            std::string name = file.path().filename().string();
            // Only names with a case prefix are removed, so other files in the folder stay. The
            // two index files need no removal, as they are overwritten.
            if (HasPrefix(name, "good-") || HasPrefix(name, "bad-") || HasPrefix(name, "unsafe-")) fs::remove(file);
        }
        std::set<std::string> names;
        for (const Case& c : CASES) {
            // A second case of the same name would overwrite the files of the first without a
            // sign, and the index would list both.
            if (!names.insert(c.name).second) throw Error(std::string(c.name) + ": a second line of that name");
            try {
                WriteCase(c, stub, dir);
            } catch (const Error& e) {
                // Puts the case's name in front of the message, since Draft and the writers do not
                // know it. Exceptions of other types pass to the outer handler without the name.
                throw Error(std::string(c.name) + ": " + e.what());
            }
        }
        // Reached only when all cases are written, so a run that fails on one of them writes no
        // new index.
        WriteIndex(dir);
        std::cout << "corpus: " << names.size() << " packages in " << dir.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "corpus_gen: " << e.what() << "\n";
        // Exit code 1 means that the run failed, 2 above that the arguments were incomplete.
        return 1;
    }
    return 0;
}
