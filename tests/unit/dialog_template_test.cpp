// The wizard's dialog template as it lies in the built stub, checked against the
// table of controls the wizard code relies on (ids, order, classes, styles, places).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe/pe.h"
#include "ui/ids.h"

namespace {

// The trailing underscores keep these names clear of the windows.h macros. The fixed uint32_t type
// holds 0x80000000 and keeps combined styles unsigned. Low bits mean something only together with
// the control's class: 3 is an automatic check box on a button but an icon on a static.
enum : uint32_t {
    WS_POPUP_ = 0x80000000,
    WS_CHILD_ = 0x40000000,
    WS_VISIBLE_ = 0x10000000,
    WS_DISABLED_ = 0x08000000,
    WS_CAPTION_ = 0x00C00000,
    WS_BORDER_ = 0x00800000,
    WS_SYSMENU_ = 0x00080000,
    WS_MINIMIZEBOX_ = 0x00020000,
    WS_TABSTOP_ = 0x00010000,
    BS_PUSHBUTTON_ = 0,
    BS_AUTOCHECKBOX_ = 3,
    ES_AUTOHSCROLL_ = 0x80,
    SS_LEFT_ = 0,
    SS_ICON_ = 3,
    SS_GRAYFRAME_ = 8,
    SS_ETCHEDHORZ_ = 0x10,
    PBS_SMOOTH_ = 1,
    DS_CENTER_ = 0x800,
    DS_SETFONT_ = 0x40,
    DS_FIXEDSYS_ = 0x8,
};

// A little-endian cursor over bytes it only borrows, so the vector must outlive the reader. Reads
// check their bounds and throw, which fails the running test; AlignTo4 and Skip move without a
// check and leave it to the next read.
class Reader {
  public:
    Reader(const std::vector<uint8_t>& bytes, size_t at) : bytes_(bytes), at_(at) {}
    uint16_t U16() {
        Need(2);
        uint16_t v = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
        at_ += 2;
        return v;
    }
    uint32_t U32() {
        // The low half needs its own statement because C++ doesn't fix the order in which the
        // operands of | are evaluated. Bytes 48 08 CA 90 give 0x0848 first, then 0x90CA0848.
        uint32_t lo = U16();
        return lo | static_cast<uint32_t>(U16()) << 16;
    }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    uint8_t U8() {
        Need(1);
        return bytes_[at_++];
    }
    // A name or ordinal field: 0xFFFF and an ordinal, or a terminated UTF-16 text.
    std::string NameOrOrdinal() {
        // This word decides the form. FFFF 0080 yields "#128", while a lone zero word is an empty
        // text and is already used up here. Characters beyond ASCII become '?', so such texts
        // can't be told apart by comparison.
        uint16_t first = U16();
        if (first == 0xFFFF) return "#" + std::to_string(U16());
        std::string text;
        for (uint16_t c = first; c; c = U16()) text += c < 0x80 ? static_cast<char>(c) : '?';
        return text;
    }
    // Rounds up, counted from the start of the buffer: 74 becomes 76, and 76 stays. This suits the
    // dialog because its reader starts at offset 0 of the template.
    void AlignTo4() { at_ = (at_ + 3) & ~size_t{3}; }
    void Skip(size_t n) { at_ += n; }
    size_t At() const { return at_; }

  private:
    void Need(size_t n) {
        if (at_ + n > bytes_.size()) throw std::runtime_error("read past the end");
    }
    const std::vector<uint8_t>& bytes_;
    size_t at_;
};

// Finds a resource's data in a PE image file: type, id and language are ids.
std::vector<uint8_t> FindResource(const std::vector<uint8_t>& file, uint32_t type, uint32_t id, uint32_t lang) {
    marrowby::PeHeaders headers = marrowby::ReadPeHeaders(file);
    auto resources = marrowby::ReadPeDirectory(file, headers, marrowby::DIRECTORY_RESOURCE);
    auto sections = marrowby::ReadPeSections(file, headers);
    if (headers.fault != marrowby::PeFault::NONE || !resources || !sections) throw std::runtime_error("not a PE image");
    uint32_t resourceRva = resources->address;
    // Turns a virtual address into a file offset. With a section at 0x3000 whose raw data starts
    // at 0x1200, rva 0x3010 gives 0x1210. The larger of the two sizes bounds the section, since
    // either may exceed the other through padding or zero fill.
    auto offsetOf = [&](uint32_t rva) -> size_t {
        for (const marrowby::PeSection& s : *sections) {
            uint32_t size = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva >= s.virtualAddress && rva < s.virtualAddress + size) return rva - s.virtualAddress + s.rawPointer;
        }
        throw std::runtime_error("rva outside every section");
    };
    size_t root = offsetOf(resourceRva);
    // Walks one directory level to the entry with that id; returns its target offset.
    auto enter = [&](size_t directory, uint32_t wanted) -> uint32_t {
        // The 12 bytes passed over are directory fields the search doesn't need. The two counts
        // follow, then the entries of 8 bytes each, named ones included, so the loop must cover
        // both counts.
        Reader d(file, directory + 12);
        uint16_t named = d.U16(), ids = d.U16();
        for (uint32_t i = 0; i < uint32_t{named} + ids; ++i) {
            uint32_t name = d.U32(), target = d.U32();
            // A set high bit marks an entry identified by a string, which can never match a
            // numeric id.
            if (!(name & 0x80000000u) && name == wanted) return target;
        }
        throw std::runtime_error("resource " + std::to_string(wanted) + " not found");
    };
    uint32_t level2 = enter(root, type);
    // Targets are relative to the resource root, not to the directory holding them. Their high bit
    // only flags a subdirectory and must be masked off before adding.
    uint32_t level3 = enter(root + (level2 & 0x7FFFFFFF), id);
    uint32_t leaf = enter(root + (level3 & 0x7FFFFFFF), lang);
    Reader data(file, root + leaf);
    // Unlike the offsets inside the tree, the leaf stores the data's place as an rva, so it goes
    // through offsetOf again.
    uint32_t rva = data.U32(), size = data.U32();
    size_t at = offsetOf(rva);
    return std::vector<uint8_t>(file.begin() + at, file.begin() + at + size);
}

// One expected control, in the units and widths the template stores. The cls and caption texts use
// the form NameOrOrdinal returns, so they compare directly.
struct Control {
    int id;
    const char* cls;  // "#128" for an ordinal
    uint32_t style;   // besides WS_CHILD
    int16_t x, y, cx, cy;
    const char* caption;
};

const char* const BUTTON = "#128";
const char* const EDIT = "#129";
const char* const STATIC = "#130";
const uint32_t V = WS_VISIBLE_;

// The template in its tab order; V marks the controls that start visible.
const Control CONTROLS[] = {
    {IDC_BACK, BUTTON, BS_PUSHBUTTON_ | WS_TABSTOP_, 168, 201, 50, 14, ""},
    {1 /* IDOK */, BUTTON, V | BS_PUSHBUTTON_ | WS_TABSTOP_ | WS_DISABLED_, 219, 201, 50, 14, ""},
    {2 /* IDCANCEL */, BUTTON, V | BS_PUSHBUTTON_ | WS_TABSTOP_, 274, 201, 50, 14, ""},
    {IDC_ACCEPT, BUTTON, V | BS_AUTOCHECKBOX_ | WS_TABSTOP_, 8, 177, 192, 9, ""},
    {IDC_TEXT_FRAME, STATIC, V | SS_GRAYFRAME_, 8, 42, 316, 130, ""},
    {IDC_PATH, EDIT, ES_AUTOHSCROLL_ | WS_BORDER_ | WS_TABSTOP_, 8, 53, 269, 13, ""},
    {IDC_BROWSE, BUTTON, BS_PUSHBUTTON_ | WS_TABSTOP_, 279, 52, 45, 14, ""},
    {IDC_DESKTOP_SHORTCUT, BUTTON, BS_AUTOCHECKBOX_ | WS_TABSTOP_, 8, 73, 229, 10, ""},
    // windres writes class names in capitals; window classes are matched without case.
    {IDC_PROGRESS, "MSCTLS_PROGRESS32", PBS_SMOOTH_, 8, 178, 316, 11, ""},
    {IDC_LAUNCH, BUTTON, BS_AUTOCHECKBOX_ | WS_TABSTOP_, 8, 42, 229, 10, ""},
    {-1, STATIC, V | SS_ETCHEDHORZ_, 0, 35, 354, 1, ""},
    {-1, STATIC, V | SS_ETCHEDHORZ_, 0, 193, 333, 1, ""},
    {IDC_HEADER, STATIC, V | SS_LEFT_, 0, 0, 352, 35, ""},
    {IDC_TITLE, STATIC, V | SS_LEFT_, 10, 5, 280, 10, ""},
    {IDC_SUBTITLE, STATIC, V | SS_LEFT_, 15, 16, 276, 16, ""},
    {IDC_ICON, STATIC, V | SS_ICON_, 297, 8, 21, 20, "#1"},
};

// A stub that can't be opened yields an empty vector rather than an error; the size assertion in
// the test turns that into a readable message.
std::vector<uint8_t> ReadStub() {
    std::ifstream in(MARROWBY_STUB_PATH, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(DialogTemplate, MatchesTheWizardsControls) {
    std::vector<uint8_t> stub = ReadStub();
    ASSERT_GT(stub.size(), 1024u) << "build the stub first: " << MARROWBY_STUB_PATH;
    std::vector<uint8_t> dialog = FindResource(stub, 5 /* RT_DIALOG */, IDD_WIZARD, 0x0409);
    Reader r(dialog, 0);
    EXPECT_EQ(r.U16(), 1);       // version
    EXPECT_EQ(r.U16(), 0xFFFF);  // extended template
    EXPECT_EQ(r.U32(), 0u);      // help id
    EXPECT_EQ(r.U32(), 0u);      // extended style
    // Kept in a variable because reading advances the cursor and the value is checked twice: as
    // the literal, and as the flags that make it up (0x90CA0000 for the window, 0x848 for the
    // dialog).
    uint32_t style = r.U32();
    EXPECT_EQ(style, 0x90CA0848u);
    EXPECT_EQ(style, WS_POPUP_ | WS_VISIBLE_ | WS_CAPTION_ | WS_SYSMENU_ | WS_MINIMIZEBOX_ | DS_CENTER_ | DS_SETFONT_ |
                         DS_FIXEDSYS_);
    uint16_t count = r.U16();
    // Must stop the test on a mismatch, because the loop below reads exactly one record per table
    // row.
    ASSERT_EQ(count, std::size(CONTROLS));
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 0);
    EXPECT_EQ(r.S16(), 331);
    EXPECT_EQ(r.S16(), 222);
    EXPECT_EQ(r.NameOrOrdinal(), "");  // menu
    EXPECT_EQ(r.NameOrOrdinal(), "");  // class
    EXPECT_EQ(r.NameOrOrdinal(), "");  // caption: set when the dialog opens
    // The font fields from here to the face name are present because the style has DS_SETFONT.
    EXPECT_EQ(r.U16(), 8);             // points
    EXPECT_EQ(r.U16(), 0);             // weight
    EXPECT_EQ(r.U8(), 0);              // italic
    EXPECT_EQ(r.U8(), 0);              // character set
    EXPECT_EQ(r.NameOrOrdinal(), "MS Shell Dlg");

    for (const Control& c : CONTROLS) {
        SCOPED_TRACE("control " + std::to_string(c.id));
        // Each control record starts on a 4-byte boundary, while the texts and the count before it
        // can end on a 2-byte one.
        r.AlignTo4();
        EXPECT_EQ(r.U32(), 0u);  // help id
        EXPECT_EQ(r.U32(), 0u);  // extended style
        EXPECT_EQ(r.U32(), WS_CHILD_ | c.style);
        EXPECT_EQ(r.S16(), c.x);
        EXPECT_EQ(r.S16(), c.y);
        EXPECT_EQ(r.S16(), c.cx);
        EXPECT_EQ(r.S16(), c.cy);
        // The id takes 32 bits in an extended template; the cast turns 0xFFFFFFFF into the table's
        // -1.
        EXPECT_EQ(static_cast<int32_t>(r.U32()), c.id);
        EXPECT_EQ(r.NameOrOrdinal(), c.cls);
        EXPECT_EQ(r.NameOrOrdinal(), c.caption);
        // A zero count also means no extra bytes lie before the next record, so the cursor needs
        // no Skip.
        EXPECT_EQ(r.U16(), 0);  // no creation data
    }
    EXPECT_LE(r.At(), dialog.size());
}

}  // namespace
