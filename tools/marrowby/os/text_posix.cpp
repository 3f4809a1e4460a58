// The text conversions on Linux, through iconv.
#include <algorithm>
#include <cerrno>
#include <iconv.h>

#include "base/error.h"
#include "os/text.h"

namespace marrowby {
namespace {

constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";  // U+FFFD

std::string IconvName(uint32_t number) {
    if (number == 65001) return "UTF-8";
    if (number == 20127) return "ASCII";
    return "CP" + std::to_string(number);
}

}  // namespace

// One iconv converter, open for the object's lifetime.
class Converter {
  public:
    Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
            throw Error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // What an unconvertible unit does: Refuse gives up at the first; Replace writes
    // U+FFFD (the target must be UTF-8) and skips skipUnit bytes.
    enum Invalid { Refuse, Replace };

    // Converts the whole input.
    std::optional<std::string> Convert(std::string_view input, size_t skipUnit, Invalid invalid) const {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a strict run may have stopped mid-sequence
        std::string out;
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char buffer[4096];
        while (inLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            size_t rc = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
            out.append(buffer, dst - buffer);
            if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
            if (invalid == Refuse) return std::nullopt;
            size_t skip = std::min(skipUnit, inLeft);  // EILSEQ or a cut-off sequence at the end
            out.append(REPLACEMENT_UTF8);
            in += skip;
            inLeft -= skip;
        }
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &dst, &dstLeft);  // flush a stateful encoder
        out.append(buffer, dst - buffer);
        return out;
    }

  private:
    iconv_t cd_;
};

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
    std::optional<std::string> bytes = Converter("UTF-8", "UTF-16LE").Convert(utf8, 1, Converter::Refuse);
    if (!bytes) return std::nullopt;
    std::u16string out(bytes->size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<uint8_t>((*bytes)[2 * i]) | static_cast<uint8_t>((*bytes)[2 * i + 1])
                                                                                   << 8);
    return out;
}

std::optional<std::string> Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2) return std::nullopt;
    return Converter(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8").Convert(bytes, 2, Converter::Refuse);
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    // iconv refuses unpaired surrogates; a damaged package may hold them.
    std::u16string clean = WithoutLoneSurrogates(utf16);
    std::string le;
    le.reserve(clean.size() * 2);
    for (char16_t u : clean) {
        le.push_back(static_cast<char>(u & 0xFF));
        le.push_back(static_cast<char>(u >> 8));
    }
    return *Converter("UTF-16LE", "UTF-8").Convert(le, 2, Converter::Replace);
}

CodePage::CodePage(uint32_t number) : number_(number) {
    std::string name = IconvName(number);
    try {
        encoder_ = std::make_unique<Converter>("UTF-8", name.c_str());
        decoder_ = std::make_unique<Converter>(name.c_str(), "UTF-8");
    } catch (const Error&) {
        throw Error("code page " + std::to_string(number) + " is not known to iconv (" + name + ")");
    }
}

CodePage::~CodePage() = default;

std::optional<std::string> CodePage::Encode(std::string_view utf8) const {
    return encoder_->Convert(utf8, 1, Converter::Refuse);
}

std::string CodePage::Decode(std::string_view ansi) const {
    return *decoder_->Convert(ansi, 1, Converter::Replace);
}

std::optional<std::string> CodePage::DecodeStrict(std::string_view ansi) const {
    return decoder_->Convert(ansi, 1, Converter::Refuse);
}

}  // namespace marrowby
