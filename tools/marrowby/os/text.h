// Text conversions between the manifest's UTF-8, the package's UTF-16 and the ANSI
// code page of the names (through iconv on Linux, text_posix.cpp, and through Windows itself
// on Windows, text_win.cpp); and numbers shown in hex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby {

// Strict: nullopt when the input is not valid UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
// Strict: nullopt when the bytes are not UTF-16 (an odd count, an unpaired surrogate).
std::optional<std::string> Utf16BytesToUtf8(std::string_view bytes, bool bigEndian);
// Lenient, for showing package texts: an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// The text with every unpaired surrogate replaced by U+FFFD.
std::u16string WithoutLoneSurrogates(std::u16string_view utf16);

// A file name as Windows compares names: without regard to case. Folds the letters of
// the Latin-1, Latin Extended-A, Greek and Cyrillic blocks (one to one, as Windows'
// upper-case table does: no "ss" for "ß", no final sigma).
std::u16string FoldedFileName(std::u16string_view name);

// "0x", then value in upper-case hex with at least width digits (zero-padded).
std::string Hex(uint64_t value, int width);

class Converter;

// Code pages the installer cannot decode with (UTF-7, the symbol page, the UTF-16 and
// UTF-32 ones, the system's defaults 1-3): why, or nullptr for any other number.
const char* UnusableCodePage(uint32_t number);

// A Windows ANSI code page by number (1252, 932, ...), as the system knows it. Its two
// converters stay open for its lifetime.
class CodePage {
  public:
    // Throws Error when iconv has no such code page.
    explicit CodePage(uint32_t number);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
    uint32_t number() const { return number_; }
    // Strict: nullopt when a character has no representation in the code page.
    std::optional<std::string> Encode(std::string_view utf8) const;
    // Lenient, for showing names: an undecodable byte becomes U+FFFD.
    std::string Decode(std::string_view ansi) const;
    // Strict: nullopt when the bytes are not text in the code page, as the installer,
    // which refuses such a package, would find.
    std::optional<std::string> DecodeStrict(std::string_view ansi) const;

  private:
    uint32_t number_;
    std::unique_ptr<Converter> encoder_, decoder_;  // UTF-8 to the code page, and back
};

}  // namespace marrowby
