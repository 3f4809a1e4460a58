// The DER reader, and the object identifiers, strings, names and times read with it.
#include "pe/der.h"

#include "base/error.h"
#include "os/text.h"

namespace marrowby {

// Walks DER bytes one element at a time and turns elements into dotted identifiers, UTF-8 strings,
// distinguished names and Unix times. A reader holds a span and a position; Next checks tag and
// length, moves the position past the element and returns spans into the caller's buffer, which
// must outlive them. Expect, Optional and Oid build on Next, and nesting is handled by starting a
// new reader on an element's content, as NameText does. Structural faults throw through Fail,
// while TimeValue answers a value it cannot use with nullopt.
DerElement DerReader::Next() {
    if (AtEnd()) Fail("an element is missing");
    size_t start = at_;
    uint8_t tag = data_[at_++];
    if ((tag & 0x1f) == 0x1f) Fail("a multi-byte tag");
    if (AtEnd()) Fail("a length is missing");
    size_t length = data_[at_++];
    if (length == 0x80) Fail("an indefinite length (BER, not DER)");
    // With the high bit set, the low seven bits count the big-endian length bytes that follow: 82
    // 01 0A gives 0x010A, 266. Below 0x80 the byte is the length itself.
    if (length & 0x80) {
        size_t bytes = length & 0x7f;
        if (bytes > 4 || data_.size() - at_ < bytes) Fail("a length too long");
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = length << 8 | data_[at_++];
    }
    // Comparing with the bytes left, instead of adding length to at_, cannot overflow however
    // large the length is.
    if (length > data_.size() - at_) Fail("an element runs past its end");
    // at_ now stands on the first content byte, so at_ + length - start covers tag, length bytes
    // and contents together.
    DerElement e{tag, data_.subspan(at_, length), data_.subspan(start, at_ + length - start)};
    at_ += length;
    return e;
}

DerElement DerReader::Expect(uint8_t tag, const char* what) {
    DerElement e = Next();
    if (e.tag != tag) Fail(std::string(what) + " is not where it belongs");
    return e;
}

// Only the tag byte is peeked at; a matching element still goes through Next, so a damaged one
// throws instead of giving nullopt.
std::optional<DerElement> DerReader::Optional(uint8_t tag) {
    if (AtEnd() || data_[at_] != tag) return std::nullopt;
    return Next();
}

std::string DerReader::Oid() {
    return OidText(Expect(der::OID, "an object identifier").content);
}

void DerReader::Fail(const std::string& what) {
    throw Error("the signature is no DER-encoded PKCS#7 structure: " + what);
}

// Each number is a run of seven-bit groups, and a set high bit means that more follow: 86 48 is 6
// * 128 + 72 = 840.
std::string OidText(std::span<const uint8_t> bytes) {
    std::string out;
    uint64_t value = 0;
    bool first = true;
    for (uint8_t b : bytes) {
        value = value << 7 | (b & 0x7f);
        if (b & 0x80) continue;
        if (first) {
            // The first number packs two as 40 * top + second. The second stays below 40 when top
            // is 0 or 1, so 80 and above belongs to 2: 0x55 is 85, giving "2.5".
            uint64_t top = value < 80 ? value / 40 : 2;
            out = std::to_string(top) + "." + std::to_string(value - 40 * top);
            first = false;
        } else {
            out += "." + std::to_string(value);
        }
        value = 0;
    }
    return out;
}

namespace {

// Returns nullptr for an identifier not in the table; NameText then shows the dotted number.
const char* AttributeName(const std::string& oid) {
    static const std::pair<const char*, const char*> NAMES[] = {
        {"2.5.4.3", "CN"},
        {"2.5.4.5", "serialNumber"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.9", "street"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.15", "businessCategory"},
        {"2.5.4.17", "postalCode"},
        {"1.2.840.113549.1.9.1", "emailAddress"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
        {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
        {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
    };
    for (auto& [number, name] : NAMES)
        if (oid == number) return name;
    return nullptr;
}

// The range of c picks the shortest encoding: U+00E9 becomes C3 A9. Surrogates are not filtered
// here, so StringValue replaces unpaired ones before calling.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

}  // namespace

std::string StringValue(const DerElement& element) {
    std::string out;
    if (element.tag == der::BMP_STRING) {
        // UTF-16 big-endian; a surrogate without its other half becomes U+FFFD.
        for (size_t i = 0; i + 1 < element.content.size(); i += 2) {
            uint32_t c = uint32_t{element.content[i]} << 8 | element.content[i + 1];
            if (c >= 0xd800 && c < 0xdc00 && i + 3 < element.content.size()) {
                uint32_t low = uint32_t{element.content[i + 2]} << 8 | element.content[i + 3];
                if (low >= 0xdc00 && low < 0xe000) {
                    // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
                    // 0x200 = 0x1F600. The extra step of i below then passes over the low half.
                    AppendUtf8(out, 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00));
                    i += 2;
                    continue;
                }
            }
            AppendUtf8(out, c >= 0xd800 && c < 0xe000 ? 0xfffd : c);
        }
    } else if (element.tag == der::T61_STRING) {
        for (uint8_t b : element.content) AppendUtf8(out, b);  // taken as Latin-1, as most readers do
    } else {
        out.assign(element.content.begin(), element.content.end());
        // The conversion serves only as a validity test; its UTF-16 result is dropped.
        if (!Utf8ToUtf16(out)) {  // not UTF-8 after all: shown as Latin-1, so that the JSON stays text
            out.clear();
            for (uint8_t b : element.content) AppendUtf8(out, b);
        }
    }
    return out;
}

// "CN=Example Ltd, O=Example Ltd, C=GB", in the certificate's order.
std::string NameText(std::span<const uint8_t> name) {
    std::string out;
    DerReader rdns(name);
    while (!rdns.AtEnd()) {
        // One set may hold several attributes, and they are joined with the same ", " as the sets
        // themselves.
        DerReader set(rdns.Expect(der::SET, "a name's part").content);
        while (!set.AtEnd()) {
            DerReader pair(set.Expect(der::SEQUENCE, "a name's attribute").content);
            std::string oid = pair.Oid();
            const char* short_ = AttributeName(oid);
            if (!out.empty()) out += ", ";
            out += (short_ ? short_ : oid) + "=" + StringValue(pair.Next());
        }
    }
    return out;
}

namespace {

// Days since 1970-01-01. Years are counted from March, so that a leap day comes last and shifts no
// later month. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080
// - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here, and (153 * month + 2) / 5 gives the days before it: 0, 31, 61 and so
    // on. Adding -3 to an unsigned m wraps round to the right value.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// UTCTime (YYMMDDHHMMSSZ) or GeneralizedTime (YYYYMMDDHHMMSS[.f]Z) as Unix seconds.
std::optional<int64_t> TimeValue(const DerElement& element) {
    std::string text(element.content.begin(), element.content.end());
    size_t yearDigits = element.tag == der::UTC_TIME ? 2 : element.tag == der::GENERALIZED_TIME ? 4 : 0;
    if (!yearDigits || text.size() < yearDigits + 10) return std::nullopt;
    // Checking the digits first keeps std::stoi below from throwing or taking a sign or a space.
    for (size_t i = 0; i < yearDigits + 10; ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    auto number = [&](size_t at, size_t n) { return std::stoi(text.substr(at, n)); };
    int year = number(0, yearDigits);
    // Two-digit years pivot at 50: 49 is 2049 and 50 is 1950.
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    size_t at = yearDigits;
    int month = number(at, 2), day = number(at + 2, 2), hour = number(at + 4, 2), minute = number(at + 6, 2),
        second = number(at + 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
}

}  // namespace marrowby
