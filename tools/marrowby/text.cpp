#include "text.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <iomanip>
#include <sstream>

#include "error.h"

namespace marrowby {
namespace {

constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";  // U+FFFD

// Converts the whole input. Strict mode gives up at the first unconvertible unit;
// lenient mode writes U+FFFD (the target must be UTF-8) and skips skipUnit bytes.
std::optional<std::string> Convert(const char* from, const char* to, std::string_view input, size_t skipUnit,
                                   bool lenient) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error(std::string("iconv cannot convert from ") + from + " to " + to);
    std::string out;
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, dst - buffer);
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        if (!lenient) {
            iconv_close(cd);
            return std::nullopt;
        }
        size_t skip = std::min(skipUnit, inLeft);  // EILSEQ or a cut-off sequence at the end
        out.append(REPLACEMENT_UTF8);
        in += skip;
        inLeft -= skip;
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // flush a stateful encoder
    out.append(buffer, dst - buffer);
    iconv_close(cd);
    return out;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
    std::optional<std::string> bytes = Convert("UTF-8", "UTF-16LE", utf8, 1, false);
    if (!bytes) return std::nullopt;
    std::u16string out(bytes->size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<uint8_t>((*bytes)[2 * i]) | static_cast<uint8_t>((*bytes)[2 * i + 1])
                                                                                   << 8);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    // iconv refuses unpaired surrogates; a damaged package may hold them.
    std::u16string clean(utf16);
    for (size_t i = 0; i < clean.size(); ++i) {
        char16_t u = clean[i];
        bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF)
            ++i;
        else if (high || low)
            clean[i] = 0xFFFD;
    }
    std::string le;
    le.reserve(clean.size() * 2);
    for (char16_t u : clean) {
        le.push_back(static_cast<char>(u & 0xFF));
        le.push_back(static_cast<char>(u >> 8));
    }
    return *Convert("UTF-16LE", "UTF-8", le, 2, true);
}

std::string Hex(uint64_t value, int width) {
    std::ostringstream s;
    s << "0x" << std::uppercase << std::hex << std::setw(width) << std::setfill('0') << value;
    return s.str();
}

CodePage::CodePage(uint32_t number) : number_(number) {
    if (number == 65001)
        iconvName_ = "UTF-8";
    else if (number == 20127)
        iconvName_ = "ASCII";
    else
        iconvName_ = "CP" + std::to_string(number);
    iconv_t cd = iconv_open(iconvName_.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error("code page " + std::to_string(number) + " is not known to iconv (" + iconvName_ + ")");
    iconv_close(cd);
}

std::optional<std::string> CodePage::Encode(std::string_view utf8) const {
    return Convert("UTF-8", iconvName_.c_str(), utf8, 1, false);
}

std::string CodePage::Decode(std::string_view ansi) const {
    return *Convert(iconvName_.c_str(), "UTF-8", ansi, 1, true);
}

}  // namespace marrowby
