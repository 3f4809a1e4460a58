// The preview's pieces that need no Wine: the choice of a locale that makes the installer
// show a language, the --lang option, and the capture's BMP to PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <png.h>

#include "base/bytes.h"
#include "base/error.h"
#include "preview/png_image.h"
#include "manifest/languages.h"
#include "preview/preview.h"

using namespace marrowby;

namespace {

TEST(PreviewLocale, MakesTheInstallerChooseEachLanguage) {
    struct Case {
        std::vector<uint16_t> package;
        size_t index;
        const char* locale;  // nullptr: none
    } cases[] = {
        {{0x0409, 0x0407, 0x0411}, 1, "de_DE.UTF-8"},
        {{0x0409, 0x0407, 0x0411}, 0, "en_US.UTF-8"},
        // Language 0 is never compared: under en_US the installer picks en-GB at 1, so
        // language 0 needs a locale that matches nothing else.
        {{0x0409, 0x0809}, 0, "de_DE.UTF-8"},
        {{0x0409, 0x0809}, 1, "en_GB.UTF-8"},
        // No locale of its own, but one of its primary language that lands on it.
        {{0x0409, 0x1407}, 1, "de_DE.UTF-8"},
        // Afrikaans: nothing shows it.
        {{0x0409, 0x0436}, 1, nullptr},
        // A second language of one LANGID is never chosen.
        {{0x0409, 0x0407, 0x0407}, 2, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<LanguageTexts> languages;
        for (uint16_t id : c.package) languages.push_back({id, u"", {}});
        const char* got = LocaleShowing(languages, c.index, [](const char*) { return true; }).locale;
        SCOPED_TRACE(testing::Message() << "language " << c.index << " of " << languages.size());
        if (c.locale)
            EXPECT_STREQ(got, c.locale);
        else
            EXPECT_EQ(got, nullptr);
    }
}

// A package of every built-in language and the copies the builder adds beside them: each
// is shown under a locale of its own language and country first.
TEST(PreviewLocale, EveryBuiltInLanguageHasALocaleOfItsOwn) {
    const LanguageCatalog catalog = LanguageCatalog::Load(MARROWBY_SOURCE_DIR "/tools/marrowby/languages");
    std::vector<LanguageTexts> languages;
    std::vector<std::string> prefixes;  // of the locale that must show each
    for (const BuiltInLanguage& l : catalog.languages()) {
        languages.push_back(l.texts);
        std::string prefix = l.tag;
        std::replace(prefix.begin(), prefix.end(), '-', '_');
        prefixes.push_back(prefix.find('_') == prefix.npos ? prefix + "_" : prefix + ".");
    }
    ASSERT_GT(languages.size(), 30u);
    for (auto [copy, prefix] : {std::pair{0x0C04, "zh_HK."}, {0x0814, "nn_NO."}}) {
        languages.push_back({static_cast<uint16_t>(copy), u"", {}});
        prefixes.emplace_back(prefix);
    }
    for (size_t i = 0; i < languages.size(); ++i) {
        LocaleChoice got = LocaleShowing(languages, i, [](const char*) { return false; });
        ASSERT_NE(got.missing, nullptr) << prefixes[i];
        EXPECT_TRUE(std::string(got.missing).starts_with(prefixes[i])) << got.missing;
    }
}

TEST(PreviewLocale, TakesOnlyALocaleTheHostHas) {
    std::vector<LanguageTexts> languages = {{0x0409, u"", {}}, {0x0407, u"", {}}};
    struct Case {
        std::vector<std::string> host;  // as `locale -a` lists them
        const char* locale;             // nullptr: none
        const char* missing;
    } cases[] = {
        {{"C", "de_DE.utf8"}, "de_DE.UTF-8", nullptr},
        // Another German one lands on 0x0407 too.
        {{"C", "POSIX", "de_AT.utf8"}, "de_AT.UTF-8", nullptr},
        // None: the one to generate is the language's own.
        {{"C", "en_US.utf8", "ja_JP.utf8"}, nullptr, "de_DE.UTF-8"},
    };
    for (const Case& c : cases) {
        auto has = [&](const char* locale) {
            for (const std::string& h : c.host)
                if (NormalLocaleName(h) == NormalLocaleName(locale)) return true;
            return false;
        };
        LocaleChoice got = LocaleShowing(languages, 1, has);
        SCOPED_TRACE(testing::Message() << c.host.back());
        EXPECT_STREQ(got.locale ? got.locale : "", c.locale ? c.locale : "");
        EXPECT_STREQ(got.missing ? got.missing : "", c.missing ? c.missing : "");
    }
    EXPECT_EQ(NormalLocaleName("de_DE.UTF-8"), NormalLocaleName("de_DE.utf8"));
    EXPECT_NE(NormalLocaleName("de_DE.UTF-8"), NormalLocaleName("de_AT.utf8"));
}

TEST(PreviewLanguageOption, TagsAndLangIds) {
    LanguageCatalog catalog;  // English only: "de" is no tag here
    EXPECT_EQ(ParseLanguageOption("en", catalog), 0x0409);
    EXPECT_EQ(ParseLanguageOption("EN", catalog), 0x0409);
    EXPECT_EQ(ParseLanguageOption("0x0407", catalog), 0x0407);
    EXPECT_EQ(ParseLanguageOption("1031", catalog), 0x0407);
    for (const char* bad : {"de", "", "0x", "0x10000", "0", "7x"})
        EXPECT_EQ(ParseLanguageOption(bad, catalog), std::nullopt) << bad;
    EXPECT_EQ(LanguageFolder(0x0409, catalog), "en");
    EXPECT_EQ(LanguageFolder(0x0436, catalog), "0x0436");
}

// A 3x2 BMP with 24 bits a pixel, rows padded to 4 bytes: bottom-up, or top-down.
Bytes Bmp(bool topDown) {
    const uint8_t rows[2][3][3] = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{10, 11, 12}, {13, 14, 15}, {16, 17, 18}}};
    Bytes b(54, 0);
    b[0] = 'B', b[1] = 'M', b[10] = 54, b[14] = 40, b[18] = 3, b[26] = 1, b[28] = 24;
    int32_t height = topDown ? -2 : 2;
    for (int i = 0; i < 4; ++i) b[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
    for (int y = 0; y < 2; ++y) {
        const auto& row = rows[topDown ? y : 1 - y];                                      // rows[0] is the top row
        for (const auto& pixel : row) b.insert(b.end(), {pixel[2], pixel[1], pixel[0]});  // blue, green, red
        b.insert(b.end(), 3, 0);
    }
    return b;
}

TEST(PreviewPng, BmpRowsComeOutTopFirstAsRgb) {
    const std::vector<uint8_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (bool topDown : {false, true}) {
        Image image = ReadBmp(Bmp(topDown));
        EXPECT_EQ(image.width, 3u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_EQ(image.rgb, want) << (topDown ? "top-down" : "bottom-up");
    }
    Bytes cut = Bmp(false);
    cut.resize(cut.size() - 1);
    EXPECT_THROW(ReadBmp(cut), Error);
    Bytes rle = Bmp(false);
    rle[30] = 1;
    EXPECT_THROW(ReadBmp(rle), Error);
}

TEST(PreviewPng, WritesWhatLibpngReadsBack) {
    Image image = ReadBmp(Bmp(false));
    std::filesystem::path path = std::filesystem::temp_directory_path() / "marrowby-preview-test.png";
    WritePng(image, path);
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str()));
    read.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
    std::filesystem::remove(path);
    EXPECT_EQ(read.width, 3u);
    EXPECT_EQ(read.height, 2u);
    EXPECT_EQ(pixels, image.rgb);
}

}  // namespace
