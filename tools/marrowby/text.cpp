/*
 * Converts text between UTF-8, UTF-16 and numbered code pages through iconv, and adds file name
 * folding and hex formatting. Every conversion goes through Converter::Convert, which either gives
 * up at the first bad unit or puts U+FFFD in its place. The UTF functions open a Converter for
 * each call, while a CodePage keeps one for each direction.
 */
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

// The two pages with names of their own are special cases; any other number becomes "CP" and its
// digits, so 1252 gives "CP1252". Whether iconv knows that name shows only when a Converter is
// opened.
std::string IconvName(uint32_t number) {
    if (number == 65001) return "UTF-8";
    if (number == 20127) return "ASCII";
    return "CP" + std::to_string(number);
}

}  // namespace

// One iconv converter, open for the object's lifetime.
class Converter {
  public:
    // iconv_open takes the target first, the reverse of this constructor's order. When it fails,
    // the throw keeps the destructor from running, so iconv_close never sees the failure value.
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
            // E2BIG only means that the buffer is full: its contents are already in out, and the
            // next round carries on from where in now points.
            if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
            if (invalid == Refuse) return std::nullopt;
            // With skipUnit 1, the UTF-8 bytes 61 FF 62 become "a", U+FFFD, "b". The minimum keeps
            // inLeft from wrapping below zero when less than a whole unit is left.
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
    // Naming the byte order keeps iconv from putting a byte order mark in front, as plain "UTF-16"
    // may.
    std::optional<std::string> bytes = Converter("UTF-8", "UTF-16LE").Convert(utf8, 1, Converter::Refuse);
    if (!bytes) return std::nullopt;
    std::u16string out(bytes->size() / 2, u'\0');
    // Joins each low byte with the high byte after it: AC 20 becomes 0x20AC. The casts to uint8_t
    // stop a byte of 0x80 or more from being sign-extended over the other half.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<uint8_t>((*bytes)[2 * i]) | static_cast<uint8_t>((*bytes)[2 * i + 1])
                                                                                   << 8);
    return out;
}

std::optional<std::string> Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    // An odd length cannot be whole UTF-16 units, so it is refused before iconv sees it.
    if (bytes.size() % 2) return std::nullopt;
    return Converter(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8").Convert(bytes, 2, Converter::Refuse);
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    // iconv refuses unpaired surrogates; a damaged package may hold them.
    std::u16string clean(utf16);
    for (size_t i = 0; i < clean.size(); ++i) {
        char16_t u = clean[i];
        bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        // A proper pair such as D83D DE00 is kept, and the extra step passes its low half, which
        // would otherwise be taken for an unpaired one. A lone D83D becomes U+FFFD.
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
    return *Converter("UTF-16LE", "UTF-8").Convert(le, 2, Converter::Replace);
}

// Folds one UTF-16 unit at a time with fixed ranges, independent of the locale, so the length
// never changes. Characters outside the ranges stay as they are, and surrogate pairs pass through
// untouched.
std::u16string FoldedFileName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        // D7 is the multiplication sign, which sits among the Latin capitals but has no small
        // form.
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB) ||
            (c >= 0x410 && c <= 0x42F))
            c += 0x20;
        else if (c >= 0x400 && c <= 0x40F)
            c += 0x50;
        else if (c == 0x386)
            c = 0x3AC;  // Greek capitals with tonos
        else if (c >= 0x388 && c <= 0x38A)
            c += 0x25;
        else if (c == 0x38C)
            c = 0x3CC;
        else if (c == 0x38E || c == 0x38F)
            c += 0x3F;
        else if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F) ||
                 (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
            c |= 1;  // Cyrillic and Latin pairs: capitals even, small letters odd
        else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            c += c & 1;  // capitals odd
    }
    return folded;
}

std::string Hex(uint64_t value, int width) {
    std::ostringstream s;
    // setw applies only to the next item written, so width counts the digits after "0x": 0x1F with
    // width 4 gives "0x001F". A longer value is not cut.
    s << "0x" << std::uppercase << std::hex << std::setw(width) << std::setfill('0') << value;
    return s.str();
}

// Both directions are opened at once, so an unknown page fails here and not at the first text. The
// catch replaces the Converter's message with one that names the page number.
CodePage::CodePage(uint32_t number) : number_(number) {
    std::string name = IconvName(number);
    try {
        encoder_ = std::make_unique<Converter>("UTF-8", name.c_str());
        decoder_ = std::make_unique<Converter>(name.c_str(), "UTF-8");
    } catch (const Error&) {
        throw Error("code page " + std::to_string(number) + " is not known to iconv (" + name + ")");
    }
}

// Defined here because deleting a Converter needs its full definition, which is in this file.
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

// Gives the end of a sentence whose subject is the code page, or null when the number is not one
// of these. Null does not mean that iconv knows the page; constructing a CodePage tells that.
const char* UnusableCodePage(uint32_t number) {
    // MultiByteToWideChar refuses these or gives the machine's own page for them.
    switch (number) {
        case 1:
        case 2:
        case 3:
            return "stands for one of the machine's own code pages (OEM, Mac, thread), not a fixed one";
        case 42:
            return "is the symbol code page, which has no text conversion";
        case 1200:
        case 1201:
            return "is UTF-16, which names and texts of this package cannot use";
        case 12000:
        case 12001:
            return "is UTF-32, which names and texts of this package cannot use";
        case 65000:
            return "is UTF-7, which Windows cannot decode with the flags the installer uses";
    }
    return nullptr;
}

}  // namespace marrowby
