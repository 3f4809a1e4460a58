// The code pages of names and texts: the same characters, the same refusals and the same
// replacements on Linux (iconv) and on Windows (Windows' own conversions), so that both
// builders write and read the same bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/error.h"
#include "os/text.h"

namespace builder_test {
namespace {

struct Conversion {
    uint32_t codePage;
    std::string ansi;
    std::optional<std::string> utf8;  // nullopt: no text in that code page
};

// Each page's assigned bytes, its unassigned ones (which Windows maps to C1 controls),
// lone lead bytes and, for UTF-8, what is not UTF-8.
const Conversion CONVERSIONS[] = {
    {1252, "\x80", "\xE2\x82\xAC"},
    {1252, "Caf\xE9", "Caf\xC3\xA9"},
    {1252, "\x81", std::nullopt},
    {1252, "\x9D", std::nullopt},
    {1251, "\xC0\xFF", "\xD0\x90\xD1\x8F"},
    {1251, "\x98", std::nullopt},
    {1250, "\x8A", "\xC5\xA0"},
    {1250, "\x83", std::nullopt},
    {874, "\xA1", "\xE0\xB8\x81"},
    {874, "\x81", std::nullopt},
    {932, "\x95\x5C", "\xE8\xA1\xA8"},
    {932, "\x82\xA0", "\xE3\x81\x82"},
    {932, "\x80", std::nullopt},
    {932, "a\x82", std::nullopt},
    {949, "\xB0\xA1", "\xEA\xB0\x80"},
    {949, "\x80", std::nullopt},
    {65001, "\xC3\xA9", "\xC3\xA9"},
    {65001, "\xC3", std::nullopt},
    {65001, "\xED\xA0\x80", std::nullopt},  // a surrogate, encoded
    {65001, "\xC0\xAF", std::nullopt},      // an overlong slash
};

TEST(CodePages, DecodeAndEncodeAlikeOnEitherSystem) {
    for (const Conversion& c : CONVERSIONS) {
        marrowby::CodePage page(c.codePage);
        EXPECT_EQ(page.DecodeStrict(c.ansi), c.utf8) << c.codePage << " " << marrowby::Hex(uint8_t(c.ansi[0]), 2);
        if (c.utf8) EXPECT_EQ(page.Encode(*c.utf8), c.ansi) << c.codePage << " " << *c.utf8;
    }
}

TEST(CodePages, EncodeRefusesWhatThePageLacksWithoutABestFit) {
    struct Refusal {
        uint32_t codePage;
        std::string utf8;
    };
    const Refusal refusals[] = {
        {1252, "\xC5\x81"},                          // U+0141, which Windows' best fit would make an L
        {1252, "\xC2\x81"},                          // U+0081, a C1 control that Windows would give byte 0x81
        {1252, "\xE8\xA1\xA8"},                      // U+8868
        {932, "\xC5\x81"},      {1251, "\xC3\xA9"},  // U+00E9, which Windows' best fit would make an e
        {20127, "\xC3\xA9"},    {65001, "\xFF"},     // not UTF-8
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(marrowby::CodePage(r.codePage).Encode(r.utf8), std::nullopt) << r.codePage << " " << r.utf8;
}

TEST(CodePages, LenientDecodingReplacesAByteAtATime) {
    EXPECT_EQ(marrowby::CodePage(1252).Decode("a\x81"
                                              "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(marrowby::CodePage(932).Decode("\x95\x5C\x95"), "\xE8\xA1\xA8\xEF\xBF\xBD");
    EXPECT_EQ(marrowby::CodePage(65001).Decode("\xC3\xA9\xC3"), "\xC3\xA9\xEF\xBF\xBD");
}

TEST(CodePages, UnknownOnesAreRefused) {
    EXPECT_THROW(marrowby::CodePage(99999), marrowby::Error);
}

TEST(Utf16, ConvertsStrictlyOrReplacingLoneSurrogates) {
    EXPECT_EQ(marrowby::Utf8ToUtf16("a\xF0\x9F\x98\x80"), std::u16string(u"a\U0001F600"));
    EXPECT_EQ(marrowby::Utf8ToUtf16("\xED\xB0\x80"), std::nullopt);
    EXPECT_EQ(marrowby::Utf16BytesToUtf8(std::string("a\0\x3D\xD8\x00\xDE", 6), false), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(marrowby::Utf16BytesToUtf8(std::string("\xD8\x3D", 2), true), std::nullopt);
    EXPECT_EQ(marrowby::Utf16BytesToUtf8("abc", false), std::nullopt);
    EXPECT_EQ(marrowby::Utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace builder_test
