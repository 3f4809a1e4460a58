// The text conversions on Windows, through Windows itself: the installer decodes with
// the same functions.
#include <windows.h>

#include <algorithm>

#include "base/error.h"
#include "os/text.h"

namespace marrowby {

// The code page a converter uses: Windows needs no state between calls.
class Converter {
  public:
    explicit Converter(UINT page) : codePage(page) {}
    const UINT codePage;
};

namespace {

constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";  // U+FFFD

// Windows maps the unassigned bytes of its ANSI code pages (0x81 of 1252, 0x98 of 1251,
// 0x80 of 932) to and from the C1 controls U+0080-U+009F, which no ANSI code page
// assigns; iconv, and with it the Linux builder, finds no character there. Both
// builders refuse them alike.
bool HasControlOfNoCodePage(UINT codePage, std::wstring_view text) {
    return codePage != CP_UTF8 &&
           std::any_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x80 && c <= 0x9F; });
}

// Strict: nullopt when a byte sequence is not a character of the code page.
std::optional<std::wstring> Widen(UINT codePage, std::string_view bytes) {
    if (bytes.empty()) return std::wstring();
    int size =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), out.data(), size);
    if (HasControlOfNoCodePage(codePage, out)) return std::nullopt;
    return out;
}

// Strict: nullopt when a character has no representation (no best fit, no default
// character), or for UTF-8 when the text holds an unpaired surrogate.
std::optional<std::string> Narrow(UINT codePage, std::wstring_view wide) {
    if (wide.empty()) return std::string();
    if (HasControlOfNoCodePage(codePage, wide)) return std::nullopt;
    bool utf8 = codePage == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    int size =
        WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, used);
    if (size == 0 || usedDefault) return std::nullopt;
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, used);
    return out;
}

std::wstring WideOf(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

// Lenient: what is not text in the code page becomes U+FFFD, a byte at a time, as
// iconv's lenient decoding on Linux does.
std::string DecodeLenient(UINT codePage, std::string_view bytes) {
    if (std::optional<std::wstring> all = Widen(codePage, bytes)) return *Narrow(CP_UTF8, *all);
    std::string out;
    for (size_t at = 0; at < bytes.size();) {
        size_t length = 1;
        std::optional<std::wstring> one;
        for (; length <= 4 && at + length <= bytes.size() && !one; ++length)
            one = Widen(codePage, bytes.substr(at, length));
        if (one) {
            out += *Narrow(CP_UTF8, *one);
            at += length - 1;
        } else {
            out += REPLACEMENT_UTF8;
            at += 1;
        }
    }
    return out;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
    std::optional<std::wstring> wide = Widen(CP_UTF8, utf8);
    if (!wide) return std::nullopt;
    return std::u16string(wide->begin(), wide->end());
}

std::optional<std::string> Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2) return std::nullopt;
    std::wstring wide(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        uint8_t first = static_cast<uint8_t>(bytes[2 * i]), second = static_cast<uint8_t>(bytes[2 * i + 1]);
        wide[i] = static_cast<wchar_t>(bigEndian ? first << 8 | second : second << 8 | first);
    }
    return Narrow(CP_UTF8, wide);
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    return *Narrow(CP_UTF8, WideOf(WithoutLoneSurrogates(utf16)));
}

CodePage::CodePage(uint32_t number) : number_(number) {
    if (!IsValidCodePage(number)) throw Error("code page " + std::to_string(number) + " is not known to this Windows");
    encoder_ = std::make_unique<Converter>(number);
    decoder_ = std::make_unique<Converter>(number);
}

CodePage::~CodePage() = default;

std::optional<std::string> CodePage::Encode(std::string_view utf8) const {
    std::optional<std::wstring> wide = Widen(CP_UTF8, utf8);
    if (!wide) return std::nullopt;
    return Narrow(encoder_->codePage, *wide);
}

std::string CodePage::Decode(std::string_view ansi) const {
    return DecodeLenient(decoder_->codePage, ansi);
}

std::optional<std::string> CodePage::DecodeStrict(std::string_view ansi) const {
    std::optional<std::wstring> wide = Widen(decoder_->codePage, ansi);
    if (!wide) return std::nullopt;
    return Narrow(CP_UTF8, *wide);
}

}  // namespace marrowby
