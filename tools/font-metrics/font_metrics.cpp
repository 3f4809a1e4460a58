// font-metrics.exe: the wizard's fonts as the system draws them, for the builder's
// estimate of whether a text fits its control.
//
//   font-metrics table GROUP   the width tables of both fonts in the locale it runs in,
//                              as C++ (scripts/font-widths puts the groups together)
//   font-metrics measure       for each line "FONT WIDTH TEXT" of standard input (UTF-8,
//                              FONT "dialog" or "title", WIDTH in pixels, 0 for one line)
//                              prints "EXTENT LINES": the text's width on one line, and
//                              the lines it takes wrapped at WIDTH (U+2028 in TEXT is a
//                              line break)
//   font-metrics missing       for each line "FONT TEXT" (FONT "dialog", "title" or
//                              "view") prints how many of TEXT's characters the font
//                              has no glyph for (drawn as boxes), and the font's face
//
// Both open the wizard's own dialog template (invisible), so that the dialog font is the
// one the dialog manager picks for "MS Shell Dlg" and dialog units convert as in the
// wizard. The title font is made as the wizard makes it.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/ids.h"

namespace {

// What the builder needs of each script the built-in languages use: Latin with its
// extensions and Vietnamese, Greek, Cyrillic, Hebrew, Arabic, Thai, punctuation and
// symbols, and the East Asian blocks.
struct Range {
    unsigned first, last;
};
const Range RANGES[] = {
    {0x0020, 0x024F}, {0x0300, 0x036F}, {0x0370, 0x052F}, {0x0590, 0x06FF}, {0x0E00, 0x0E7F}, {0x1E00, 0x1EFF},
    {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0x2100, 0x215F}, {0x2190, 0x21FF}, {0x3000, 0x30FF}, {0x3130, 0x318F},
    {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFB1D, 0xFB4F}, {0xFE70, 0xFEFF}, {0xFF00, 0xFFEF},
};
// A stretch of this many equal widths is written as one run.
const unsigned UNIFORM_RUN = 32;
// Widths are written as one character each, '0' + width: no quote or backslash.
const int WIDTH_MAX = 40;

// The wizard's title and text view fonts (src/wizard/wizard_win.cpp).
HFONT CreateWizardFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 1, L"MS Shell Dlg");
}

struct Fonts {
    HWND dialog = nullptr;
    HFONT dialogFont = nullptr, titleFont = nullptr, viewFont = nullptr;
    RECT base{};  // 4 x 8 dialog units in pixels
};

INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

bool OpenFonts(Fonts& fonts) {
    INITCOMMONCONTROLSEX init = {sizeof init, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&init);
    fonts.dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_WIZARD), nullptr, Quiet, 0);
    if (!fonts.dialog) return false;
    ShowWindow(fonts.dialog, SW_HIDE);
    fonts.dialogFont = reinterpret_cast<HFONT>(SendMessageW(fonts.dialog, WM_GETFONT, 0, 0));
    fonts.titleFont = CreateWizardFont(12, FW_BOLD);
    fonts.viewFont = CreateWizardFont(13, FW_NORMAL);
    fonts.base = {0, 0, 4, 8};
    MapDialogRect(fonts.dialog, &fonts.base);
    return fonts.dialogFont && fonts.titleFont && fonts.viewFont;
}

int Width(HDC dc, const wchar_t* text, int length) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text, length, &size);
    return size.cx;
}

// What a control of this style takes beside its text, in pixels: its ideal width (Common
// Controls 6) less the text's own width.
int Chrome(Fonts& fonts, DWORD style) {
    const wchar_t* sample = L"Sample text";
    HWND control = CreateWindowExW(0, L"BUTTON", sample, WS_CHILD | style, 0, 0, 200, 20, fonts.dialog, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.dialogFont), FALSE);
    SIZE ideal{};
    SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, fonts.dialogFont);
    int text = Width(dc, sample, lstrlenW(sample));
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    DestroyWindow(control);
    return ideal.cx > text ? ideal.cx - text : -1;
}

// One font's widths over RANGES as C++ initialisers of WidthRun.
bool PrintWidths(HDC dc, const char* name) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    std::printf("inline constexpr WidthRun %s[] = {\n", name);
    for (const Range& range : RANGES) {
        std::vector<int> widths;
        for (unsigned c = range.first; c <= range.last; ++c) {
            wchar_t unit = static_cast<wchar_t>(c);
            int w = Width(dc, &unit, 1);
            if (w < 0 || w > WIDTH_MAX) {
                std::fprintf(stderr, "U+%04X is %d pixels wide, beyond the table's %d\n", c, w, WIDTH_MAX);
                return false;
            }
            widths.push_back(w);
        }
        // Dense stretches as strings, long uniform ones as single runs.
        size_t at = 0;
        while (at < widths.size()) {
            size_t same = at;
            while (same < widths.size() && widths[same] == widths[at]) ++same;
            if (same - at >= UNIFORM_RUN) {
                std::printf("    {0x%04X, %u, \"%c\"},\n", range.first + static_cast<unsigned>(at),
                            static_cast<unsigned>(same - at), '0' + widths[at]);
                at = same;
                continue;
            }
            size_t end = at;
            while (end < widths.size()) {
                size_t run = end;
                while (run < widths.size() && widths[run] == widths[end]) ++run;
                if (run - end >= UNIFORM_RUN) break;
                end = run;
            }
            std::printf("    {0x%04X, %u, \"", range.first + static_cast<unsigned>(at),
                        static_cast<unsigned>(end - at));
            for (size_t i = at; i < end; ++i) std::putchar('0' + widths[i]);
            std::printf("\"},\n");
            at = end;
        }
    }
    std::printf("};\n");
    return true;
}

int Table(const char* group) {
    Fonts fonts;
    if (!OpenFonts(fonts)) {
        std::fprintf(stderr, "the wizard's dialog did not open: %lu\n", GetLastError());
        return 1;
    }
    std::string upper;
    for (const char* c = group; *c; ++c) upper += *c == '-' ? '_' : static_cast<char>(std::toupper(*c));
    HDC dc = GetDC(fonts.dialog);
    HGDIOBJ old = SelectObject(dc, fonts.dialogFont);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW dialogMetrics{};
    GetTextMetricsW(dc, &dialogMetrics);
    bool ok = PrintWidths(dc, (upper + "_DIALOG").c_str());
    SelectObject(dc, fonts.titleFont);
    TEXTMETRICW titleMetrics{};
    GetTextMetricsW(dc, &titleMetrics);
    ok = ok && PrintWidths(dc, (upper + "_TITLE").c_str());
    SelectObject(dc, old);
    ReleaseDC(fonts.dialog, dc);
    int button = Chrome(fonts, BS_PUSHBUTTON), check = Chrome(fonts, BS_AUTOCHECKBOX);
    if (!ok || button < 0 || check < 0) {
        std::fprintf(stderr, "no ideal size for a button (%d, %d)\n", button, check);
        return 1;
    }
    char faceUtf8[LF_FACESIZE * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, face, -1, faceUtf8, sizeof faceUtf8, nullptr, nullptr);
    // The group's row: its name, the face the dialog font came out as, the base units,
    // the line heights, the controls' room beside their texts, and the two tables.
    std::printf("ROW {\"%s\", \"%s\", %ld, %ld, %ld, %ld, %d, %d, %s_DIALOG, %s_TITLE},\n", group, faceUtf8,
                fonts.base.right, fonts.base.bottom, dialogMetrics.tmHeight, titleMetrics.tmHeight, button, check,
                upper.c_str(), upper.c_str());
    return 0;
}

std::wstring FromUtf8(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Opens the wizard's fonts, with the dialog's font selected into a DC of its dialog, and
// hands each line of standard input (without its line end) to each; the first non-zero
// result ends the run and is returned.
template <typename EachLine>
int ForEachLine(EachLine each) {
    Fonts fonts;
    if (!OpenFonts(fonts)) {
        std::fprintf(stderr, "the wizard's dialog did not open: %lu\n", GetLastError());
        return 1;
    }
    HDC dc = GetDC(fonts.dialog);
    HGDIOBJ old = SelectObject(dc, fonts.dialogFont);
    char line[8192];
    int result = 0;
    while (!result && std::fgets(line, sizeof line, stdin)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        result = each(fonts, dc, text);
    }
    SelectObject(dc, old);
    ReleaseDC(fonts.dialog, dc);
    return result;
}

// FONT WIDTH TEXT per line: prints the text's extent and, for a width, its lines.
int Measure() {
    return ForEachLine([](const Fonts& fonts, HDC dc, const std::string& text) {
        size_t space1 = text.find(' '), space2 = text.find(' ', space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos) {
            std::fprintf(stderr, "a line without FONT WIDTH TEXT: %s\n", text.c_str());
            return 2;
        }
        bool title = text.compare(0, space1, "title") == 0;
        int room = std::atoi(text.c_str() + space1 + 1);
        std::wstring wide = FromUtf8(text.substr(space2 + 1));
        // A line break comes as U+2028 (marrowby languages --fit writes it so).
        for (size_t at; (at = wide.find(L'\x2028')) != std::wstring::npos;) wide.replace(at, 1, L"\r\n");
        SelectObject(dc, title ? fonts.titleFont : fonts.dialogFont);
        int extent = Width(dc, wide.c_str(), static_cast<int>(wide.size()));
        int lines = 1;
        if (room > 0) {
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc, &metrics);
            RECT rect = {0, 0, room, 0};
            // As the static control draws SS_LEFT: word breaks, & not a mnemonic here.
            DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &rect,
                      DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
            lines = metrics.tmHeight > 0 ? (rect.bottom + metrics.tmHeight - 1) / metrics.tmHeight : 0;
        }
        std::printf("%d %d\n", extent, lines);
        return 0;
    });
}

// FONT TEXT per line: prints how many of the text's characters the font has no glyph
// for, and the face Wine chose.
int Missing() {
    return ForEachLine([](const Fonts& fonts, HDC dc, const std::string& text) {
        size_t space = text.find(' ');
        std::string font = text.substr(0, space);
        HFONT chosen = font == "dialog"  ? fonts.dialogFont
                       : font == "title" ? fonts.titleFont
                       : font == "view"  ? fonts.viewFont
                                         : nullptr;
        if (space == std::string::npos || !chosen) {
            std::fprintf(stderr, "a line without FONT TEXT: %s\n", text.c_str());
            return 2;
        }
        std::wstring wide = FromUtf8(text.substr(space + 1));
        // A line break (U+2028, as in measure) is no character drawn.
        for (size_t at; (at = wide.find(L'\x2028')) != std::wstring::npos;) wide.erase(at, 1);
        SelectObject(dc, chosen);
        std::vector<WORD> glyphs(wide.size() + 1);
        GetGlyphIndicesW(dc, wide.c_str(), static_cast<int>(wide.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
        int missing = 0;
        for (size_t i = 0; i < wide.size(); ++i) missing += glyphs[i] == 0xFFFF;
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, face);
        char faceUtf8[LF_FACESIZE * 3] = {};
        WideCharToMultiByte(CP_UTF8, 0, face, -1, faceUtf8, sizeof faceUtf8, nullptr, nullptr);
        std::printf("%d %s\n", missing, faceUtf8);
        return 0;
    });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && !lstrcmpW(argv[1], L"table")) {
        char group[32] = {};
        WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, group, sizeof group - 1, nullptr, nullptr);
        return Table(group);
    }
    if (argc == 2 && !lstrcmpW(argv[1], L"measure")) return Measure();
    if (argc == 2 && !lstrcmpW(argv[1], L"missing")) return Missing();
    std::fprintf(stderr, "usage: font-metrics table GROUP | font-metrics measure | font-metrics missing\n");
    return 2;
}
