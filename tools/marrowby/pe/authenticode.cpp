// The PKCS#7 and Authenticode structures read from a certificate table.
#include "pe/authenticode.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "base/error.h"
#include "pe/der.h"
#include "pe/digest.h"
#include "pe/signature_check.h"

namespace marrowby {
namespace {

using Reader = DerReader;
using Element = DerElement;
using namespace der;

std::string Oid(Reader& reader) {
    return reader.Oid();
}

// Object identifiers in the dotted text form that Oid gives back, so they are compared as plain
// strings.
constexpr const char* SIGNED_DATA = "1.2.840.113549.1.7.2";
constexpr const char* SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* SPC_NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* COUNTERSIGNATURE = "1.2.840.113549.1.9.6";
constexpr const char* SIGNING_TIME = "1.2.840.113549.1.9.5";
constexpr const char* RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* TST_INFO = "1.2.840.113549.1.9.16.1.4";

// An algorithm with no name here keeps its dotted identifier. That text still reaches the report,
// and when NewHash has no hash for it the digest counts as not checked rather than as wrong.
std::string DigestName(const std::string& oid) {
    if (oid == "1.3.14.3.2.26") return "sha1";
    if (oid == "2.16.840.1.101.3.4.2.1") return "sha256";
    if (oid == "2.16.840.1.101.3.4.2.2") return "sha384";
    if (oid == "2.16.840.1.101.3.4.2.3") return "sha512";
    if (oid == "1.2.840.113549.2.5") return "md5";
    return oid;
}

// Views into the signature's bytes, not copies: a Certificate is valid only as long as the buffer
// it was read from. The fields hold the DER contents without tag and length, the same form in
// which ReadSignerInfo takes the issuer and serial number it compares them with.
struct Certificate {
    std::span<const uint8_t> serial, issuer, subject;
};

// `der` is the whole certificate element, header included. The fields have no names in DER, only a
// fixed order, so those not needed must still be read past to reach the next one.
Certificate ReadCertificate(std::span<const uint8_t> der) {
    Reader outer(der);
    Reader cert(outer.Expect(SEQUENCE, "a certificate").content);
    Reader tbs(cert.Expect(SEQUENCE, "a certificate's contents").content);
    // Absent in a version 1 certificate, where the serial number comes first.
    tbs.Optional(CONTEXT_0);  // version
    Certificate c;
    c.serial = tbs.Expect(INTEGER, "a certificate's serial number").content;
    tbs.Expect(SEQUENCE, "a certificate's signature algorithm");
    c.issuer = tbs.Expect(SEQUENCE, "a certificate's issuer").content;
    tbs.Expect(SEQUENCE, "a certificate's validity");
    c.subject = tbs.Expect(SEQUENCE, "a certificate's subject").content;
    return c;
}

// One attribute type with its set of values. The set may be empty, so users check before they take
// values[0].
struct Attribute {
    std::string type;
    std::vector<Element> values;
};

// `set` is the contents of the attribute set without its header, since signed and unsigned
// attributes come under different context tags. An empty set gives an empty list.
std::vector<Attribute> ReadAttributes(std::span<const uint8_t> set) {
    std::vector<Attribute> out;
    Reader r(set);
    while (!r.AtEnd()) {
        Reader attribute(r.Expect(SEQUENCE, "an attribute").content);
        Attribute a;
        a.type = Oid(attribute);
        Reader values(attribute.Expect(SET, "an attribute's values").content);
        while (!values.AtEnd()) a.values.push_back(values.Next());
        out.push_back(std::move(a));
    }
    return out;
}

// The time in an RFC 3161 timestamp token (a SignedData holding a TSTInfo).
std::optional<int64_t> TokenTime(std::span<const uint8_t> token) {
    // Takes the whole token, header included. A token that is well formed but holds another
    // content type gives nullopt, which the report shows as a timestamp whose time is unreadable.
    Reader info(token);
    Reader content(info.Expect(SEQUENCE, "a timestamp token").content);
    if (Oid(content) != SIGNED_DATA) return std::nullopt;
    Reader wrapped(content.Expect(CONTEXT_0, "a timestamp token's contents").content);
    Reader signedData(wrapped.Expect(SEQUENCE, "a timestamp token's signed data").content);
    signedData.Expect(INTEGER, "a version");
    signedData.Expect(SET, "the digest algorithms");
    Reader encapsulated(signedData.Expect(SEQUENCE, "a timestamp token's contents").content);
    if (Oid(encapsulated) != TST_INFO) return std::nullopt;
    // The TSTInfo is DER packed in an octet string, itself inside an explicit [0] tag: both layers
    // come off before its fields can be read.
    Reader explicit_(encapsulated.Expect(CONTEXT_0, "the timestamp").content);
    Reader tst(explicit_.Expect(OCTET_STRING, "the timestamp").content);
    Reader fields(tst.Expect(SEQUENCE, "the timestamp's fields").content);
    fields.Expect(INTEGER, "the timestamp's version");
    Oid(fields);  // policy
    fields.Expect(SEQUENCE, "the timestamp's message imprint");
    fields.Expect(INTEGER, "the timestamp's serial number");
    // The time follows the serial number directly, so the four fields before it must have been
    // consumed in this order.
    return TimeValue(fields.Next());
}

// Signatures nest one in another's unsigned attributes; a crafted file could nest them
// deeper than the stack goes. Real files carry two or three.
constexpr int MAX_NESTING = 16;

// Declared ahead because the two functions call each other: a signer's unsigned attributes can
// hold a complete further signature, which is read with depth + 1.
void ReadSignedData(std::span<const uint8_t> contentInfo, std::vector<SignatureInfo>& out, int depth, int64_t now);

// One SignerInfo: its certificate among `certificates`, its timestamp, nested signatures.
void ReadSignerInfo(std::span<const uint8_t> der, const std::vector<Certificate>& certificates, SignatureInfo& s,
                    std::vector<SignatureInfo>& nested, int depth, int64_t now) {
    Reader r(der);
    r.Expect(INTEGER, "a signer's version");
    // A signer is named either by issuer and serial number, a SEQUENCE, or by a key identifier
    // under another tag. Only the first form is looked up, the second leaves subject and issuer
    // empty.
    Element id = r.Next();
    if (id.tag == SEQUENCE) {
        Reader issuerAndSerial(id.content);
        auto issuer = issuerAndSerial.Expect(SEQUENCE, "a signer's issuer").content;
        auto serial = issuerAndSerial.Expect(INTEGER, "a signer's serial number").content;
        // Both must agree byte for byte, as a serial number is unique only within its issuer.
        for (const Certificate& c : certificates)
            if (std::ranges::equal(c.issuer, issuer) && std::ranges::equal(c.serial, serial)) {
                s.subject = NameText(c.subject);
                s.issuer = NameText(c.issuer);
            }
        // Without a matching certificate the issuer is still known from the signer info itself.
        // The subject stays empty, and SignatureLines says that the certificate is not in the
        // signature.
        if (s.issuer.empty()) s.issuer = NameText(issuer);
    }
    r.Expect(SEQUENCE, "a signer's digest algorithm");
    r.Optional(IMPLICIT_0);  // signed attributes
    r.Expect(SEQUENCE, "a signer's signature algorithm");
    r.Expect(OCTET_STRING, "a signer's signature");
    // Timestamps and nested signatures both live here, outside what the signer signed, because
    // they are added once the signature exists. Without these attributes the signer is complete as
    // it stands.
    std::optional<Element> unsignedAttributes = r.Optional(IMPLICIT_1);
    if (!unsignedAttributes) return;
    for (const Attribute& a : ReadAttributes(unsignedAttributes->content)) {
        if (a.type == RFC3161_TIMESTAMP && !a.values.empty()) {
            // Set before the time is read, so a timestamp without a usable time still counts as
            // present.
            s.timestamped = true;
            s.timestampKind = "RFC 3161";
            s.timestampTime = TokenTime(a.values[0].whole);
        } else if (a.type == COUNTERSIGNATURE && !a.values.empty()) {
            s.timestamped = true;
            s.timestampKind = "Authenticode";
            // A countersignature is a bare SignerInfo, so its contents are read directly, whereas
            // an RFC 3161 token is a ContentInfo of its own and is passed on whole.
            Reader counter(a.values[0].content);
            counter.Expect(INTEGER, "a countersignature's version");
            // The countersigner's identity, in either form, is passed over.
            counter.Next();
            counter.Expect(SEQUENCE, "a countersignature's digest algorithm");
            if (std::optional<Element> signedAttributes = counter.Optional(IMPLICIT_0))
                for (const Attribute& sa : ReadAttributes(signedAttributes->content))
                    if (sa.type == SIGNING_TIME && !sa.values.empty()) s.timestampTime = TimeValue(sa.values[0]);
        } else if (a.type == SPC_NESTED_SIGNATURE) {
            // Each value is a full ContentInfo, hence `whole` and not `content`. The results go to
            // `nested` and not to the final list, because the outer signature has not been
            // appended yet.
            for (const Element& value : a.values) ReadSignedData(value.whole, nested, depth + 1, now);
        }
    }
}

// A ContentInfo holding Authenticode SignedData: appends its signature, then those nested in it.
void ReadSignedData(std::span<const uint8_t> contentInfo, std::vector<SignatureInfo>& out, int depth, int64_t now) {
    // The outermost signature has depth 0, so depth 16 is still read and depth 17 fails.
    if (depth > MAX_NESTING) Reader::Fail("signatures nested more than " + std::to_string(MAX_NESTING) + " deep");
    Reader outer(contentInfo);
    Reader info(outer.Expect(SEQUENCE, "the content info").content);
    if (Oid(info) != SIGNED_DATA) Reader::Fail("the content is no signed data");
    Reader wrapped(info.Expect(CONTEXT_0, "the signed data").content);
    Reader signedData(wrapped.Expect(SEQUENCE, "the signed data").content);
    signedData.Expect(INTEGER, "a version");
    signedData.Expect(SET, "the digest algorithms");
    Reader content(signedData.Expect(SEQUENCE, "the signed content").content);
    // A timestamp token is signed data too, but with other content. This check keeps anything that
    // is not an Authenticode digest from being reported as a signature of the file.
    if (Oid(content) != SPC_INDIRECT_DATA) Reader::Fail("the signed content is no Authenticode digest");
    Reader explicit_(content.Expect(CONTEXT_0, "the Authenticode digest").content);
    Reader indirect(explicit_.Expect(SEQUENCE, "the Authenticode digest").content);
    indirect.Expect(SEQUENCE, "the signed data's type");
    Reader digestInfo(indirect.Expect(SEQUENCE, "the digest").content);
    Reader algorithm(digestInfo.Expect(SEQUENCE, "the digest algorithm").content);
    SignatureInfo s;
    // Only the identifier is taken, and any parameters after it are left unread.
    s.digestAlgorithm = DigestName(Oid(algorithm));
    std::span<const uint8_t> digest = digestInfo.Expect(OCTET_STRING, "the digest").content;
    // Copied, since the report must not depend on the buffer that `digest` points into.
    s.digest.assign(digest.begin(), digest.end());

    std::vector<Certificate> certificates;
    if (std::optional<Element> set = signedData.Optional(IMPLICIT_0)) {
        Reader list(set->content);
        while (!list.AtEnd()) {
            Element e = list.Next();
            // The set may also hold older or attribute certificates under context tags. Plain
            // X.509 certificates are the ones tagged SEQUENCE.
            if (e.tag == SEQUENCE) certificates.push_back(ReadCertificate(e.whole));
        }
    }
    signedData.Optional(IMPLICIT_1);  // revocation lists
    Reader signers(signedData.Expect(SET, "the signer infos").content);
    // Checked first so that an empty set gets a message of its own. Of the signers present, the
    // first is the one read.
    if (signers.AtEnd()) Reader::Fail("the signature names no signer");
    std::vector<SignatureInfo> nested;
    ReadSignerInfo(signers.Expect(SEQUENCE, "a signer info").content, certificates, s, nested, depth, now);
    // Gets the whole ContentInfo but not the file, so it cannot tell whether the image still has
    // the signed digest: ReadAuthenticode compares that separately. A nested signature had its own
    // check in its own call.
    SignatureVerdict verdict = CheckSignedData(contentInfo, now);
    s.checkFailures = std::move(verdict.failures);
    s.checkWarnings = std::move(verdict.warnings);
    // The outer signature goes before those nested in it: A holding B holding C gives A, B, C.
    // SignatureLines relies on the outermost being at index 0.
    out.push_back(std::move(s));
    for (SignatureInfo& n : nested) out.push_back(std::move(n));
}

// Revision and type of the certificate table entries that hold PKCS#7 data. ReadAuthenticode steps
// over entries with other values.
constexpr uint16_t WIN_CERT_REVISION_2 = 0x0200, WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;

}  // namespace

std::vector<SignatureInfo> ReadSignatures(std::span<const uint8_t> pkcs7) {
    std::vector<SignatureInfo> out;
    // The clock is read once, so that an outer signature and those nested in it are judged at the
    // same moment.
    ReadSignedData(pkcs7, out, 0, static_cast<int64_t>(std::time(nullptr)));
    return out;
}

// Hashes the image without the parts that signing itself changes: the 4-byte checksum, the 8-byte
// directory entry of the certificate table, and the table. With the checksum at 216, the entry at
// 296 and the table at 10000, the hash covers bytes 0-215, 220-295 and 304-9999. The result
// nullopt means that the algorithm is not available, which is different from a mismatch.
std::optional<Bytes> ImageDigest(std::span<const uint8_t> file, const PeInfo& pe, const std::string& algorithm) {
    std::unique_ptr<Hash> hash = NewHash(algorithm);
    if (!hash) return std::nullopt;
    // An unsigned file is hashed to its end. The minimum keeps a table offset beyond the file from
    // reaching outside the span.
    size_t end = pe.securityOffset ? std::min<size_t>(pe.securityOffset, file.size()) : file.size();
    size_t checksum = pe.checksumField, entry = pe.securityEntryField;
    // Also what keeps the unsigned subtractions below from wrapping round to huge lengths.
    if (checksum + 4 > entry || entry + 8 > end) return Bytes{};  // headers that overlap the table: matches no digest
    hash->Update(file.subspan(0, checksum));
    hash->Update(file.subspan(checksum + 4, entry - checksum - 4));
    hash->Update(file.subspan(entry + 8, end - entry - 8));
    return hash->Finish();
}

// Problems with the table end up in report.error and not in an exception. Signatures read before
// the failure stay in the report, but with digestMatches unset, so users of the report look at the
// error first.
AuthenticodeReport ReadAuthenticode(std::span<const uint8_t> file) {
    AuthenticodeReport report;
    PeInfo pe = ReadPeInfo(file);
    if (!pe.isPe || pe.securityOffset == 0) return report;
    report.signedFile = true;
    // Added in 64 bits: offset 0xFFFFFFF0 and size 0x20 give 0x100000010, where 32 bits would wrap
    // to 0x10 and pass the check below.
    uint64_t tableEnd = uint64_t{pe.securityOffset} + pe.securitySize;
    // Must come before the subspan of the table, which does no range check of its own.
    if (tableEnd > file.size()) {
        report.error = "the certificate table (" + std::to_string(pe.securitySize) + " bytes at " +
                       std::to_string(pe.securityOffset) + ") runs past the end of the file";
        return report;
    }
    try {
        TrailerLocation trailer = LocateTrailer(file);
        // Both are needed: the trailer was found by way of the security entry, and nothing follows
        // the table.
        report.packageInFront = trailer.fromSecurityEntry && tableEnd == file.size();
    } catch (const Error&) {
        // no package at all: not in front of the table either
    }
    try {
        std::span<const uint8_t> table = file.subspan(pe.securityOffset, pe.securitySize);
        // Each entry starts with an 8-byte header of length, revision and type. Fewer than 8 bytes
        // left over cannot hold one and end the loop.
        for (size_t at = 0; at + 8 <= table.size();) {
            uint32_t length = GetU32(table, at);
            uint16_t revision = GetU16(table, at + 4), type = GetU16(table, at + 6);
            // The length includes the header. Below 8, `length - 8` would wrap, and a length of 0
            // would never move the loop on.
            if (length < 8 || length > table.size() - at)
                throw Error("a certificate table entry's length (" + std::to_string(length) +
                            ") does not fit the table");
            if (revision == WIN_CERT_REVISION_2 && type == WIN_CERT_TYPE_PKCS_SIGNED_DATA)
                for (SignatureInfo& signature : ReadSignatures(table.subspan(at + 8, length - 8)))
                    report.signatures.push_back(std::move(signature));
            // Entries start at multiples of 8: a length of 1001 advances by 1008, a length of 1000
            // by 1000. The padding of the last entry may lead past the table, which the loop
            // condition allows for.
            at += (length + 7u) & ~size_t{7};
        }
        // Caught just below, so a table with only other kinds of entries is reported like an
        // unreadable one.
        if (report.signatures.empty()) throw Error("the certificate table holds no Authenticode signature");
    } catch (const Error& e) {
        report.error = e.what();
        return report;
    }
    // Nested signatures mostly share an algorithm: the image is hashed once for each.
    std::map<std::string, std::optional<Bytes>> digests;
    for (SignatureInfo& s : report.signatures) {
        // An unavailable algorithm is remembered as well, as an entry holding nullopt, and leaves
        // digestMatches unset.
        auto [it, fresh] = digests.try_emplace(s.digestAlgorithm);
        if (fresh) it->second = ImageDigest(file, pe, s.digestAlgorithm);
        if (it->second) s.digestMatches = *it->second == s.digest;
    }
    return report;
}

// The image cut off where the certificate table starts, with checksum and directory entry set to
// zero. The checksum the file had before signing is not recovered. A file without a usable table
// comes back as an unchanged copy.
Bytes WithoutSignature(std::span<const uint8_t> file) {
    PeInfo pe = ReadPeInfo(file);
    // The last two conditions guarantee that the fields zeroed below lie inside the part that is
    // kept.
    if (!pe.isPe || pe.securityOffset == 0 || pe.securityOffset > file.size() ||
        pe.securityOffset < pe.securityEntryField + 8u || pe.securityOffset < pe.checksumField + 4u)
        return Bytes(file.begin(), file.end());
    Bytes out(file.begin(), file.begin() + pe.securityOffset);
    PutU32(out, pe.checksumField, 0);
    PutU32(out, pe.securityEntryField, 0);
    PutU32(out, pe.securityEntryField + 4, 0);
    return out;
}

std::string UtcTime(int64_t seconds) {
    // The proleptic Gregorian date of a day count, in integers (Howard Hinnant's
    // civil_from_days): the same on every system, for any time at all (gmtime_r is POSIX
    // only, and Windows' gmtime_s stops at the year 3000).
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400, time = seconds - days * 86400;
    // Days are counted from 1 March of year 0 and split into eras of 400 years, 146097 days each.
    // With years starting in March, the leap day is the last day of its year and shifts no month.
    int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097, dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365. For 2000-02-29 (day 11016), z is 730484, era
    // 4 and dayOfEra 146096, which gives yearOfEra 399 and dayOfYear 365.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months from March on repeat a pattern of 153 days in five months. Day 365 gives shifted 11
    // and day 365 - 337 + 1 = 29.
    int64_t shifted = (5 * dayOfYear + 2) / 153, day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    // Shifted 0 is March and 11 is February. January and February belong to the next calendar
    // year: 399 + 1600 + 1 = 2000.
    int64_t month = shifted < 10 ? shifted + 3 : shifted - 9, year = yearOfEra + era * 400 + (month <= 2);
    char text[128];  // room for six numbers of any size
    snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
             static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(time / 3600),
             static_cast<long long>(time / 60 % 60), static_cast<long long>(time % 60));
    return text;
}

namespace {

// Two lower-case digits a byte without a prefix, so 0x0A becomes "0a".
std::string HexBytes(std::span<const uint8_t> bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

// Counts from 1 over all signatures, the outermost included: "signature 2" here is "nested
// signature 1" in SignatureLines.
std::string Numbered(const AuthenticodeReport& report, size_t i) {
    return report.signatures.size() == 1 ? std::string("the signature") : "signature " + std::to_string(i + 1);
}

}  // namespace

// An empty list means that nothing was found wrong, which includes a file with no signature at
// all. An unreadable table is reported alone, as the rest of the report is then incomplete.
std::vector<std::string> SignatureProblems(const AuthenticodeReport& report, bool installer) {
    std::vector<std::string> problems;
    if (!report.signedFile) return problems;
    if (!report.error.empty()) {
        problems.push_back("certificate table: " + report.error);
        return problems;
    }
    // digestMatches is optional, and comparing with false leaves out the unset case: a digest that
    // could not be checked is no problem here.
    for (size_t i = 0; i < report.signatures.size(); ++i)
        if (report.signatures[i].digestMatches == false)
            problems.push_back(Numbered(report, i) + ": its " + report.signatures[i].digestAlgorithm +
                               " digest does not match the file, which was changed after signing");
    for (size_t i = 0; i < report.signatures.size(); ++i)
        for (const std::string& failure : report.signatures[i].checkFailures)
            problems.push_back(Numbered(report, i) + ": " + failure);
    // Asked only of installers, since other files carry no package.
    if (installer && !report.packageInFront)
        problems.push_back("the package does not lie in front of the certificate table, where the stub looks for it");
    return problems;
}

std::vector<std::string> SignatureWarnings(const AuthenticodeReport& report) {
    std::vector<std::string> warnings;
    // The error itself is reported by SignatureProblems.
    if (!report.error.empty()) return warnings;
    for (size_t i = 0; i < report.signatures.size(); ++i)
        for (const std::string& warning : report.signatures[i].checkWarnings)
            warnings.push_back(Numbered(report, i) + ": " + warning);
    return warnings;
}

std::vector<std::string> SignatureLines(const AuthenticodeReport& report, bool installer) {
    std::vector<std::string> lines;
    if (!report.signedFile) return lines;
    if (!report.error.empty()) {
        lines.push_back("signature: cannot be read: " + report.error);
        return lines;
    }
    for (size_t i = 0; i < report.signatures.size(); ++i) {
        const SignatureInfo& s = report.signatures[i];
        // Three outcomes: unset when the algorithm was not available, otherwise the result of the
        // comparison.
        std::string digest = !s.digestMatches   ? "not checked here"
                             : *s.digestMatches ? "matches the file"
                                                : "DOES NOT MATCH the file";
        lines.push_back((i == 0 ? std::string("signature: ") : "nested signature " + std::to_string(i) + ": ") +
                        s.digestAlgorithm + ", digest " + digest);
        lines.push_back("  signer    " +
                        (s.subject.empty() ? std::string("(its certificate is not in the signature)") : s.subject));
        lines.push_back("  issuer    " + s.issuer);
        // Just the first failure, to keep to one line. SignatureProblems lists them all.
        lines.push_back("  verified  " + (s.checkFailures.empty()
                                              ? std::string("signature, certificate's purpose and timestamp")
                                              : "NO: " + s.checkFailures.front()));
        lines.push_back("  timestamp " + (!s.timestamped
                                              ? std::string("none")
                                              : s.timestampKind + ", " +
                                                    (s.timestampTime ? UtcTime(*s.timestampTime) : "time unreadable")));
    }
    if (installer)
        lines.push_back(std::string("package in front of the certificate table: ") +
                        (report.packageInFront ? "yes" : "no"));
    lines.push_back("trust: not checked (whether Windows trusts the signer's chain is decided on each machine)");
    return lines;
}

namespace {

// Starts from an explicit array, so that an empty list is written as [] and not as an empty Json
// value.
Json Strings(const std::vector<std::string>& list) {
    Json out = Json::Array{};
    for (const std::string& s : list) out.Push(s);
    return out;
}

}  // namespace

// Unlike SignatureLines, this does not stop at an error: the signatures read up to then are
// written beside it. A file without a signature gives an empty Json value instead of an object.
Json SignatureJson(const AuthenticodeReport& report, bool installer) {
    if (!report.signedFile) return Json();
    Json signatures = Json::Array{};
    for (const SignatureInfo& s : report.signatures) {
        // Stays empty for a signature without a timestamp. With one, the kind is there even when
        // both times are empty.
        Json timestamp;
        if (s.timestamped)
            timestamp = Json::Object{{"kind", s.timestampKind},
                                     {"time", s.timestampTime ? Json(UtcTime(*s.timestampTime)) : Json()},
                                     {"time_unix", s.timestampTime ? Json(*s.timestampTime) : Json()}};
        // "verified" covers the checks of the signature data alone. A file changed after signing
        // can have it true with "digest_matches" false, so readers need both.
        signatures.Push(Json::Object{{"digest_algorithm", s.digestAlgorithm},
                                     {"digest", HexBytes(s.digest)},
                                     {"digest_matches", s.digestMatches ? Json(*s.digestMatches) : Json()},
                                     {"subject", s.subject},
                                     {"issuer", s.issuer},
                                     {"verified", s.checkFailures.empty()},
                                     {"check_failures", Strings(s.checkFailures)},
                                     {"check_warnings", Strings(s.checkWarnings)},
                                     {"timestamp", std::move(timestamp)}});
    }
    Json out = Json::Object{{"signatures", std::move(signatures)}};
    // The key is left out for other files, where false would read as a defect.
    if (installer) out.Set("package_in_front_of_certificate_table", report.packageInFront);
    out.Set("trust_checked", false);
    out.Set("error", report.error.empty() ? Json() : Json(report.error));
    return out;
}

}  // namespace marrowby
