// A reader of DER, the encoding of certificates and PKCS#7 signatures: the elements of one
// constructed element in order, and the values read from them (object identifiers, times,
// names). Anything that is not DER is refused, never guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace marrowby {

// One DER element: its tag byte, its contents, and all of it with tag and length.
struct DerElement {
    uint8_t tag = 0;
    std::span<const uint8_t> content, whole;
};

namespace der {
// The tags read here; other string types (UTF8String, PrintableString, IA5String) are
// taken as they are.
constexpr uint8_t BOOLEAN = 0x01, INTEGER = 0x02, BIT_STRING = 0x03, OCTET_STRING = 0x04, NULL_ = 0x05, OID = 0x06,
                  T61_STRING = 0x14, UTC_TIME = 0x17, GENERALIZED_TIME = 0x18, BMP_STRING = 0x1e, SEQUENCE = 0x30,
                  SET = 0x31, CONTEXT_0 = 0xa0, CONTEXT_1 = 0xa1, CONTEXT_2 = 0xa2, CONTEXT_3 = 0xa3, IMPLICIT_0 = 0xa0,
                  IMPLICIT_1 = 0xa1, PRIMITIVE_0 = 0x80;
}  // namespace der

// Reads the elements of one constructed element (or a whole buffer) in order. Throws
// Error on anything that is not DER: indefinite lengths, lengths past the end.
class DerReader {
  public:
    explicit DerReader(std::span<const uint8_t> data) : data_(data) {}
    bool AtEnd() const { return at_ >= data_.size(); }
    DerElement Next();
    DerElement Expect(uint8_t tag, const char* what);
    // The next element when it has that tag; else nothing is read.
    std::optional<DerElement> Optional(uint8_t tag);
    std::string Oid();  // the next element, an object identifier, in dotted form
    [[noreturn]] static void Fail(const std::string& what);

  private:
    std::span<const uint8_t> data_;
    size_t at_ = 0;
};

// "1.2.840.113549.1.7.2" from an object identifier's contents.
std::string OidText(std::span<const uint8_t> bytes);
// UTCTime or GeneralizedTime as Unix seconds; nullopt for anything else.
std::optional<int64_t> TimeValue(const DerElement& element);
// A string of any of the types a name uses, as UTF-8.
std::string StringValue(const DerElement& element);
// A distinguished name's contents as "CN=Example Ltd, O=Example Ltd, C=GB", in its order.
std::string NameText(std::span<const uint8_t> name);

}  // namespace marrowby
