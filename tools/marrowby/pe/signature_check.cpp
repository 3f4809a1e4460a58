// The signature's checks: its certificates read, each signer's digest, signature and
// purposes, and its timestamp's.
#include "pe/signature_check.h"

#include <algorithm>

#include "base/error.h"
#include "pe/authenticode.h"
#include "pe/der.h"
#include "pe/digest.h"
#include "pe/public_key.h"

namespace marrowby {
namespace {

using namespace der;

// Object identifiers in dotted form, compared as text with what DerReader::Oid() and OidText()
// return.
constexpr const char* SIGNED_DATA = "1.2.840.113549.1.7.2";
constexpr const char* SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* TST_INFO = "1.2.840.113549.1.9.16.1.4";
constexpr const char* CONTENT_TYPE = "1.2.840.113549.1.9.3";
constexpr const char* MESSAGE_DIGEST = "1.2.840.113549.1.9.4";
constexpr const char* SIGNING_TIME = "1.2.840.113549.1.9.5";
constexpr const char* COUNTERSIGNATURE = "1.2.840.113549.1.9.6";
constexpr const char* RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* KEY_USAGE = "2.5.29.15";
constexpr const char* EXTENDED_KEY_USAGE = "2.5.29.37";
constexpr const char* SUBJECT_KEY_ID = "2.5.29.14";
constexpr const char* CODE_SIGNING = "1.3.6.1.5.5.7.3.3";
constexpr const char* TIME_STAMPING = "1.3.6.1.5.5.7.3.8";
constexpr const char* RSA_ENCRYPTION = "1.2.840.113549.1.1.1";
constexpr const char* RSA_PSS = "1.2.840.113549.1.1.10";
constexpr const char* EC_PUBLIC_KEY = "1.2.840.10045.2.1";
constexpr const char* MGF1 = "1.2.840.113549.1.1.8";

// A certificate chain carried in a signature is a few deep; a crafted one could loop.
constexpr int MAX_CHAIN = 8;

// Gives the short name that NewHash and VerifyWithKey are asked for. An unknown identifier comes
// back unchanged, so a later failure can show its number.
std::string HashName(const std::string& oid) {
    if (oid == "1.3.14.3.2.26") return "sha1";
    if (oid == "2.16.840.1.101.3.4.2.1") return "sha256";
    if (oid == "2.16.840.1.101.3.4.2.2") return "sha384";
    if (oid == "2.16.840.1.101.3.4.2.3") return "sha512";
    return oid;
}

// For messages only; an identifier not in the table is shown as its number. CheckSigner also
// passes key algorithms through it.
std::string PurposeName(const std::string& oid) {
    static const std::pair<const char*, const char*> NAMES[] = {
        {"1.3.6.1.5.5.7.3.1", "TLS server authentication"},
        {"1.3.6.1.5.5.7.3.2", "TLS client authentication"},
        {CODE_SIGNING, "code signing"},
        {"1.3.6.1.5.5.7.3.4", "e-mail protection"},
        {TIME_STAMPING, "time stamping"},
        {"1.3.6.1.5.5.7.3.9", "OCSP signing"},
        {"2.5.29.37.0", "any purpose"},
    };
    for (auto& [number, name] : NAMES)
        if (oid == number) return name;
    return oid;
}

// The parts of a certificate that the checks need. The spans, and those inside the key, are views
// of the bytes it was read from, which must outlive it.
struct Certificate {
    std::span<const uint8_t> serial, issuer, subject, keyId;
    std::optional<int64_t> notBefore, notAfter;
    PublicKey key;
    std::string keyAlgorithm;                          // the SubjectPublicKeyInfo's algorithm
    std::optional<std::vector<std::string>> purposes;  // its extended key usage; nullopt: every purpose
    std::optional<bool> digitalSignature;              // from its key usage; nullopt: none given
};

// DER puts a zero byte before a positive number whose top bit is set: 00 80 becomes 80 here. A
// single zero byte is kept, so the number 0 does not turn into nothing.
std::span<const uint8_t> Unsigned(std::span<const uint8_t> integer) {
    while (integer.size() > 1 && integer[0] == 0) integer = integer.subspan(1);
    return integer;
}

// Fills in the key by its algorithm. An algorithm, curve or point format not known here does not
// throw; the key stays incomplete, and the failure is reported when a signature is to be checked
// with it.
void ReadPublicKey(const DerElement& info, Certificate& c) {
    c.key.info = info.whole;
    DerReader r(info.content);
    DerReader algorithm(r.Expect(SEQUENCE, "a public key's algorithm").content);
    c.keyAlgorithm = algorithm.Oid();
    DerElement bits = r.Expect(BIT_STRING, "a public key");
    if (bits.content.empty()) DerReader::Fail("an empty public key");
    // The first byte of a bit string counts the unused bits at its end. The key starts after it,
    // hence the test for emptiness before.
    std::span<const uint8_t> value = bits.content.subspan(1);
    if (c.keyAlgorithm == RSA_ENCRYPTION || c.keyAlgorithm == RSA_PSS) {
        c.key.kind = KeyKind::RSA;
        DerReader outer(value);
        // The RSA key is a DER structure of its own inside the bit string, so a second reader
        // opens it.
        DerReader numbers(outer.Expect(SEQUENCE, "an RSA key").content);
        c.key.modulus = Unsigned(numbers.Expect(INTEGER, "an RSA modulus").content);
        c.key.exponent = Unsigned(numbers.Expect(INTEGER, "an RSA exponent").content);
    } else if (c.keyAlgorithm == EC_PUBLIC_KEY) {
        c.key.kind = KeyKind::EC;
        std::string curve = algorithm.AtEnd() ? "" : algorithm.Oid();
        c.key.curve = curve == "1.2.840.10045.3.1.7" ? "P-256"
                      : curve == "1.3.132.0.34"      ? "P-384"
                      : curve == "1.3.132.0.35"      ? "P-521"
                                                     : curve;
        // A P-256 point has 65 bytes: n = 65 / 2 = 32, X from offset 1 and Y from offset 33.
        // Compressed points fail this test and leave x and y empty.
        if (!value.empty() && value[0] == 0x04 && value.size() % 2 == 1) {  // uncompressed: 04 X Y
            size_t n = value.size() / 2;
            c.key.x = value.subspan(1, n);
            c.key.y = value.subspan(1 + n, n);
        }
    }
}

// Takes the three extensions that the checks use; others leave the certificate unchanged. The
// caller must hand over a reader placed at the extension's identifier.
void ReadExtension(DerReader& extension, Certificate& c) {
    std::string id = extension.Oid();
    extension.Optional(BOOLEAN);  // critical
    std::span<const uint8_t> value = extension.Expect(OCTET_STRING, "an extension's value").content;
    DerReader r(value);
    if (id == EXTENDED_KEY_USAGE) {
        DerReader list(r.Expect(SEQUENCE, "an extended key usage").content);
        // The list is created before it is read, so that an empty extension means no purpose at
        // all. Left unset, it would mean every purpose.
        c.purposes.emplace();
        while (!list.AtEnd()) c.purposes->push_back(list.Oid());
    } else if (id == KEY_USAGE) {
        std::span<const uint8_t> bits = r.Expect(BIT_STRING, "a key usage").content;
        // The first content byte counts unused bits, and the flags begin in the second with the
        // highest bit. Contents of 07 80 allow digital signatures; 01 06, certificate and CRL
        // signing, do not.
        c.digitalSignature = bits.size() >= 2 && (bits[1] & 0x80);  // bit 0, the first named
    } else if (id == SUBJECT_KEY_ID) {
        c.keyId = r.Expect(OCTET_STRING, "a subject key identifier").content;
    }
}

// Reads the fields in the fixed order of an X.509 certificate. Even fields of no interest must be
// read, since that is what moves the reader on to the next one.
Certificate ReadCertificate(std::span<const uint8_t> der) {
    DerReader outer(der);
    DerReader cert(outer.Expect(SEQUENCE, "a certificate").content);
    DerReader tbs(cert.Expect(SEQUENCE, "a certificate's contents").content);
    tbs.Optional(CONTEXT_0);  // version
    Certificate c;
    // Kept as encoded, with a leading zero if there is one, because CheckSigner compares it byte
    // for byte with the serial number in the SignerInfo.
    c.serial = tbs.Expect(INTEGER, "a certificate's serial number").content;
    tbs.Expect(SEQUENCE, "a certificate's signature algorithm");
    c.issuer = tbs.Expect(SEQUENCE, "a certificate's issuer").content;
    DerReader validity(tbs.Expect(SEQUENCE, "a certificate's validity").content);
    c.notBefore = TimeValue(validity.Next());
    c.notAfter = TimeValue(validity.Next());
    c.subject = tbs.Expect(SEQUENCE, "a certificate's subject").content;
    ReadPublicKey(tbs.Expect(SEQUENCE, "a certificate's public key"), c);
    tbs.Optional(0x81);  // issuer and subject unique identifiers
    tbs.Optional(0x82);
    if (std::optional<DerElement> extensions = tbs.Optional(CONTEXT_3)) {
        DerReader wrapped(extensions->content);
        DerReader list(wrapped.Expect(SEQUENCE, "a certificate's extensions").content);
        while (!list.AtEnd()) {
            DerReader extension(list.Expect(SEQUENCE, "a certificate extension").content);
            ReadExtension(extension, c);
        }
    }
    return c;
}

// A signature without a certificate set gives an empty list, and CheckSigner then reports the
// signer's certificate as missing.
std::vector<Certificate> ReadCertificates(std::optional<DerElement> set) {
    std::vector<Certificate> out;
    if (!set) return out;
    DerReader list(set->content);
    while (!list.AtEnd()) {
        DerElement e = list.Next();
        if (e.tag == SEQUENCE) out.push_back(ReadCertificate(e.whole));  // attribute certificates are skipped
    }
    return out;
}

std::string Subject(const Certificate& c) {
    return NameText(c.subject);
}

// Returns nullopt when NewHash knows no such algorithm, so callers can report that as "cannot be
// checked" rather than as a mismatch.
std::optional<Bytes> HashOf(const std::string& algorithm, std::span<const uint8_t> data) {
    std::unique_ptr<Hash> hash = NewHash(algorithm);
    if (!hash) return std::nullopt;
    hash->Update(data);
    return hash->Finish();
}

struct Attribute {
    std::string type;
    std::vector<DerElement> values;
};

// Reads signed and unsigned attributes alike. It expects the contents of the set, without its own
// tag and length.
std::vector<Attribute> ReadAttributes(std::span<const uint8_t> set) {
    std::vector<Attribute> out;
    DerReader r(set);
    while (!r.AtEnd()) {
        DerReader attribute(r.Expect(SEQUENCE, "an attribute").content);
        Attribute a;
        a.type = attribute.Oid();
        DerReader values(attribute.Expect(SET, "an attribute's values").content);
        while (!values.AtEnd()) a.values.push_back(values.Next());
        out.push_back(std::move(a));
    }
    return out;
}

// The attributes asked for here must have exactly one value; one with none or several is passed
// over as if absent. The pointer leads into the vector and is valid as long as that is.
const DerElement* Value(const std::vector<Attribute>& attributes, const char* type) {
    for (const Attribute& a : attributes)
        if (a.type == type && a.values.size() == 1) return &a.values[0];
    return nullptr;
}

std::string Joined(const std::vector<std::string>& oids) {
    if (oids.empty()) return "no purpose at all";
    std::string out;
    for (size_t i = 0; i < oids.size(); ++i) out += (i ? ", " : "") + PurposeName(oids[i]);
    return out;
}

// A certificate without an extended key usage allows every purpose, one with an empty list none.
bool Allows(const Certificate& c, const char* purpose) {
    return !c.purposes || std::ranges::find(*c.purposes, purpose) != c.purposes->end();
}

// The purposes Windows' policy asks of the signer's certificate and of the authorities
// above it that the signature carries; empty when they allow `purpose`.
std::vector<std::string> PurposeProblems(const Certificate& signer, const std::vector<Certificate>& certificates,
                                         const char* purpose, const std::string& who) {
    std::vector<std::string> problems;
    std::string wanted = PurposeName(purpose);
    // Joined may look into the purposes without a test, because Allows can only be false when they
    // are present.
    if (!Allows(signer, purpose))
        problems.push_back(who + "'s certificate (" + Subject(signer) + ") is not for " + wanted +
                           ": its extended key usage allows only " + Joined(*signer.purposes));
    // Comparing the optional with false leaves out the case where no key usage was given: an unset
    // value is not equal to false.
    if (signer.digitalSignature == false)
        problems.push_back(who + "'s certificate (" + Subject(signer) +
                           ") has a key usage without digital signature, so it may sign nothing");
    // Climbs from the signer to its issuer by comparing names byte for byte, among the carried
    // certificates only. The climb ends at a root, at an issuer that is not there, or after
    // MAX_CHAIN steps, which stops two certificates that name each other as issuer.
    const Certificate* at = &signer;
    for (int depth = 0; depth < MAX_CHAIN; ++depth) {
        if (std::ranges::equal(at->issuer, at->subject)) break;  // a root
        auto up = std::ranges::find_if(
            certificates, [&](const Certificate& c) { return std::ranges::equal(c.subject, at->issuer) && &c != at; });
        if (up == certificates.end()) break;
        // A purpose has to be allowed all the way up: an authority restricted to other purposes
        // rules it out even when the signer's own certificate names it.
        if (!Allows(*up, purpose))
            problems.push_back("the authority " + Subject(*up) + " above " + who +
                               "'s certificate restricts its purposes to " + Joined(*up->purposes) +
                               ", which leaves out " + wanted);
        at = &*up;
    }
    return problems;
}

// The signature as the key's library checks it, from the SignerInfo's algorithms.
std::optional<KeySignature> SchemeOf(const std::string& oid, std::span<const uint8_t> parameters,
                                     const Certificate& cert, const std::string& digestHash) {
    // The result holds the scheme, hash and salt length; CheckSigner adds the digest and the
    // signature itself. Nullopt means a combination that cannot be checked here.
    KeySignature s;
    // An identifier that names only the key type says nothing of the hash, so the signer's digest
    // algorithm supplies it. The combined identifiers and PSS overwrite it below.
    s.hash = digestHash;
    static const std::pair<const char*, const char*> RSA_WITH[] = {{"1.2.840.113549.1.1.5", "sha1"},
                                                                   {"1.2.840.113549.1.1.11", "sha256"},
                                                                   {"1.2.840.113549.1.1.12", "sha384"},
                                                                   {"1.2.840.113549.1.1.13", "sha512"}};
    static const std::pair<const char*, const char*> ECDSA_WITH[] = {{"1.2.840.10045.4.1", "sha1"},
                                                                     {"1.2.840.10045.4.3.2", "sha256"},
                                                                     {"1.2.840.10045.4.3.3", "sha384"},
                                                                     {"1.2.840.10045.4.3.4", "sha512"}};
    if (oid == RSA_ENCRYPTION) {
        s.scheme = SignatureScheme::RSA_PKCS1;
    } else if (oid == EC_PUBLIC_KEY) {
        s.scheme = SignatureScheme::ECDSA;
    } else if (oid == RSA_PSS) {
        // RSASSA-PSS-params: hash [0] (SHA-1), mask [1] (MGF1 with SHA-1), salt [2] (20).
        s.scheme = SignatureScheme::RSA_PSS;
        // DER leaves out fields that have their default value, so the defaults are set first and
        // replaced by the fields that are present.
        s.hash = "sha1";
        s.saltLength = 20;
        std::string mask = "sha1";
        DerReader outer(parameters);
        DerReader params(outer.Expect(SEQUENCE, "the PSS parameters").content);
        if (std::optional<DerElement> hash = params.Optional(CONTEXT_0)) {
            DerReader h(hash->content);
            DerReader algorithm(h.Expect(SEQUENCE, "the PSS hash").content);
            s.hash = HashName(algorithm.Oid());
        }
        if (std::optional<DerElement> mgf = params.Optional(CONTEXT_1)) {
            DerReader m(mgf->content);
            DerReader algorithm(m.Expect(SEQUENCE, "the PSS mask").content);
            if (algorithm.Oid() != MGF1) return std::nullopt;
            DerReader inner(algorithm.Expect(SEQUENCE, "the MGF1 hash").content);
            mask = HashName(inner.Oid());
        }
        if (std::optional<DerElement> salt = params.Optional(CONTEXT_2)) {
            DerReader r(salt->content);
            std::span<const uint8_t> n = Unsigned(r.Expect(INTEGER, "the PSS salt length").content);
            // Two bytes limit the salt length to 65535, so the shifts below cannot overflow. The
            // bytes 01 00 give 1 << 8 | 0 = 256.
            if (n.size() > 2) return std::nullopt;
            s.saltLength = 0;
            for (uint8_t b : n) s.saltLength = s.saltLength << 8 | b;
        }
        if (mask != s.hash) return std::nullopt;  // neither library here takes another mask hash
    } else {
        bool known = false;
        for (auto& [number, hash] : RSA_WITH)
            if (oid == number) s.scheme = SignatureScheme::RSA_PKCS1, s.hash = hash, known = true;
        for (auto& [number, hash] : ECDSA_WITH)
            if (oid == number) s.scheme = SignatureScheme::ECDSA, s.hash = hash, known = true;
        if (!known) return std::nullopt;
    }
    bool rsaKey = cert.keyAlgorithm == RSA_ENCRYPTION || cert.keyAlgorithm == RSA_PSS;
    // Both sides being equal is the mismatch: ECDSA with an RSA key is true and true, an RSA
    // scheme with any other key is false and false.
    if ((s.scheme == SignatureScheme::ECDSA) == rsaKey) return std::nullopt;
    return s;
}

// ECDSA's DER pair as r then s, each as long as the curve's coordinates.
Bytes RawEcdsa(std::span<const uint8_t> der, size_t size) {
    // For a size of 32, a 33-byte r with a leading zero is cut to 32 bytes, and a 31-byte s gets
    // one zero in front. The result is 64 bytes, without any lengths inside.
    DerReader outer(der);
    DerReader pair(outer.Expect(SEQUENCE, "an ECDSA signature").content);
    Bytes out;
    for (int i = 0; i < 2; ++i) {
        std::span<const uint8_t> n = Unsigned(pair.Expect(INTEGER, "an ECDSA number").content);
        // A number longer than the curve's coordinates cannot be put at fixed width, so the result
        // is empty.
        if (n.size() > size) return {};
        out.insert(out.end(), size - n.size(), 0);
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// What CheckSigner found, for the timestamp checks that follow. The certificate points into the
// caller's list and the spans into the signature's bytes, so both must outlive this.
struct Signer {
    const Certificate* certificate = nullptr;
    std::span<const uint8_t> signature;  // its encrypted digest, which a timestamp stamps
    std::optional<DerElement> unsignedAttributes;
    std::vector<Attribute> signedAttributes;
};

// One SignerInfo: its certificate among `certificates`, the digest of `content` in its
// signed attributes (and `contentType` there, unless null), its signature over them
// with that certificate's key, and the certificate's purposes. Failures name `who`.
Signer CheckSigner(std::span<const uint8_t> signerInfo, const std::vector<Certificate>& certificates,
                   std::span<const uint8_t> content, const char* contentType, const std::string& contentName,
                   const char* purpose, const std::string& who, SignatureVerdict& verdict) {
    // A structure that cannot be read throws, whereas a check that fails adds to the verdict.
    // Where possible the later checks still run, so one pass can report several problems.
    Signer out;
    DerReader r(signerInfo);
    r.Expect(INTEGER, "a signer's version");
    DerElement id = r.Next();
    std::string named;
    // A signer is identified in one of two ways: by its certificate's issuer and serial number, or
    // by its subject key identifier.
    if (id.tag == SEQUENCE) {
        DerReader issuerAndSerial(id.content);
        auto issuer = issuerAndSerial.Expect(SEQUENCE, "a signer's issuer").content;
        auto serial = issuerAndSerial.Expect(INTEGER, "a signer's serial number").content;
        for (const Certificate& c : certificates)
            if (std::ranges::equal(c.issuer, issuer) && std::ranges::equal(c.serial, serial)) out.certificate = &c;
        named = "issued by " + NameText(issuer);
    } else if (id.tag == PRIMITIVE_0) {
        // Certificates without a key identifier have an empty one, which would equal an empty
        // identifier in the signature; the first test prevents that match.
        for (const Certificate& c : certificates)
            if (!c.keyId.empty() && std::ranges::equal(c.keyId, id.content)) out.certificate = &c;
        named = "named by its key identifier";
    } else {
        DerReader::Fail("a signer's identifier is not where it belongs");
    }
    DerReader digestAlgorithm(r.Expect(SEQUENCE, "a signer's digest algorithm").content);
    std::string hash = HashName(digestAlgorithm.Oid());
    std::optional<DerElement> signedAttributes = r.Optional(IMPLICIT_0);
    DerReader signatureAlgorithm(r.Expect(SEQUENCE, "a signer's signature algorithm").content);
    std::string algorithm = signatureAlgorithm.Oid();
    std::span<const uint8_t> parameters =
        signatureAlgorithm.AtEnd() ? std::span<const uint8_t>() : signatureAlgorithm.Next().whole;
    // Both this and the unsigned attributes are set before the first early return. CheckSignedData
    // can then still check a timestamp when the signer itself could not be checked.
    out.signature = r.Expect(OCTET_STRING, "a signer's signature").content;
    out.unsignedAttributes = r.Optional(IMPLICIT_1);

    if (!out.certificate) {
        verdict.failures.push_back(who + "'s certificate (" + named + ") is not in the signature");
        return out;
    }
    if (!signedAttributes) {
        // Without signed attributes there is no message digest to compare, so the check ends here.
        verdict.failures.push_back(who + " signed no attributes, so nothing ties its signature to " + contentName);
        return out;
    }
    out.signedAttributes = ReadAttributes(signedAttributes->content);
    // The link to the content has two steps: the content's digest must equal the one in the signed
    // attributes, and the signature must cover those attributes. Both are needed, since the
    // signature does not cover the content directly.
    std::optional<Bytes> contentDigest = HashOf(hash, content);
    if (!contentDigest) {
        verdict.failures.push_back(who + " uses the digest " + hash + ", which cannot be checked here");
        return out;
    }
    const DerElement* type = Value(out.signedAttributes, CONTENT_TYPE);
    // Null stands for a countersignature, where no content type is asked for.
    if (contentType && (!type || type->tag != OID || OidText(type->content) != contentType))
        verdict.failures.push_back(who + "'s signed attributes do not name " + contentName + " as what it signs");
    const DerElement* digest = Value(out.signedAttributes, MESSAGE_DIGEST);
    if (!digest || digest->tag != OCTET_STRING || !std::ranges::equal(digest->content, *contentDigest))
        verdict.failures.push_back("the message digest in " + who + "'s signed attributes does not match " +
                                   contentName + " (it was replaced after signing)");

    // The signature covers the signed attributes as a SET, their tag as written [0].
    std::optional<KeySignature> scheme = SchemeOf(algorithm, parameters, *out.certificate, hash);
    // A copy, because the tag byte has to change and the input is read-only. Just the first byte
    // differs, so the length and the contents remain as they were signed.
    Bytes attributes(signedAttributes->whole.begin(), signedAttributes->whole.end());
    attributes[0] = SET;
    // This uses the hash of the signature scheme, which can differ from the digest algorithm used
    // on the content above.
    std::optional<Bytes> attributesDigest = scheme ? HashOf(scheme->hash, attributes) : std::nullopt;
    if (!scheme || !attributesDigest) {
        verdict.failures.push_back(who + "'s signature algorithm " + algorithm + " with its " +
                                   PurposeName(out.certificate->keyAlgorithm) + " key cannot be checked here");
    } else {
        scheme->digest = *attributesDigest;
        scheme->value = out.signature;
        // The key's X tells how wide the curve's numbers are: 32 bytes for P-256.
        if (scheme->scheme == SignatureScheme::ECDSA)
            scheme->rawEcdsa = RawEcdsa(out.signature, out.certificate->key.x.size());
        KeyVerdict result = VerifyWithKey(out.certificate->key, *scheme);
        if (result == KeyVerdict::INVALID)
            verdict.failures.push_back(who +
                                       "'s signature over its signed attributes does not verify with the "
                                       "public key of its certificate (" +
                                       Subject(*out.certificate) + ")");
        else if (result == KeyVerdict::UNSUPPORTED)
            verdict.failures.push_back(who + "'s " + scheme->hash + " signature with its certificate's key (" +
                                       Subject(*out.certificate) + ") cannot be checked by this system's library");
    }
    // The purposes are looked at even after a failed signature, so that these problems are
    // reported as well.
    for (std::string& p : PurposeProblems(*out.certificate, certificates, purpose, who))
        verdict.failures.push_back(std::move(p));
    return out;
}

// A date outside the validity gives a warning, not a failure. Both ends belong to the period, and
// a missing one sets no limit and is shown as a question mark.
void CheckValidity(const Certificate& c, int64_t when, const std::string& who, const std::string& whenText,
                   SignatureVerdict& verdict) {
    if ((c.notBefore && when < *c.notBefore) || (c.notAfter && when > *c.notAfter))
        verdict.warnings.push_back(who + "'s certificate (" + Subject(c) + ") is valid from " +
                                   (c.notBefore ? UtcTime(*c.notBefore) : "?") + " to " +
                                   (c.notAfter ? UtcTime(*c.notAfter) : "?") + ", not at " + whenText + " (" +
                                   UtcTime(when) + "), when Windows judges it");
}

// An RFC 3161 token: the time it gives when it stamps `stamped` and verifies.
std::optional<int64_t> CheckToken(std::span<const uint8_t> token, std::span<const uint8_t> stamped,
                                  SignatureVerdict& verdict) {
    const std::string who = "the timestamp's signer";
    DerReader outer(token);
    DerReader info(outer.Expect(SEQUENCE, "a timestamp token").content);
    if (info.Oid() != SIGNED_DATA) DerReader::Fail("the timestamp token is no signed data");
    DerReader wrapped(info.Expect(CONTEXT_0, "a timestamp token's contents").content);
    DerReader signedData(wrapped.Expect(SEQUENCE, "a timestamp token's signed data").content);
    signedData.Expect(INTEGER, "a version");
    signedData.Expect(SET, "the digest algorithms");
    DerReader encapsulated(signedData.Expect(SEQUENCE, "a timestamp token's contents").content);
    if (encapsulated.Oid() != TST_INFO) DerReader::Fail("the timestamp token holds no timestamp");
    DerReader explicit_(encapsulated.Expect(CONTEXT_0, "the timestamp").content);
    std::span<const uint8_t> tstInfo = explicit_.Expect(OCTET_STRING, "the timestamp").content;
    // A token brings its own certificates, so its signer is looked up among these and not in the
    // outer signature.
    std::vector<Certificate> certificates = ReadCertificates(signedData.Optional(IMPLICIT_0));
    signedData.Optional(IMPLICIT_1);
    DerReader signers(signedData.Expect(SET, "the timestamp's signer infos").content);
    // The first signer info is the one checked. Its content is the timestamp's encoded bytes,
    // which are read again below for their fields.
    Signer signer = CheckSigner(signers.Expect(SEQUENCE, "a timestamp's signer info").content, certificates, tstInfo,
                                TST_INFO, "the timestamp it carries", TIME_STAMPING, who, verdict);

    DerReader tst(tstInfo);
    DerReader fields(tst.Expect(SEQUENCE, "the timestamp's fields").content);
    fields.Expect(INTEGER, "the timestamp's version");
    fields.Oid();  // policy
    DerReader imprint(fields.Expect(SEQUENCE, "the timestamp's message imprint").content);
    DerReader algorithm(imprint.Expect(SEQUENCE, "the message imprint's algorithm").content);
    std::string hash = HashName(algorithm.Oid());
    std::span<const uint8_t> imprinted = imprint.Expect(OCTET_STRING, "the message imprint").content;
    // The imprint names its own hash, independent of the one the token's signer uses.
    std::optional<Bytes> expected = HashOf(hash, stamped);
    if (!expected)
        verdict.failures.push_back("the timestamp's message imprint uses the digest " + hash +
                                   ", which cannot be checked here");
    else if (!std::ranges::equal(*expected, imprinted))
        verdict.failures.push_back(
            "the timestamp's message imprint does not match the signature it stamps "
            "(it was made for other bytes)");
    fields.Expect(INTEGER, "the timestamp's serial number");
    // Nullopt when the time cannot be read; CheckSignedData then judges the signer's certificate
    // at the present time.
    std::optional<int64_t> time = TimeValue(fields.Next());
    if (signer.certificate && time) CheckValidity(*signer.certificate, *time, who, "the timestamp's time", verdict);
    return time;
}

// An Authenticode countersignature: a SignerInfo over the signature, with the outer
// signature's certificates.
std::optional<int64_t> CheckCountersignature(std::span<const uint8_t> signerInfo,
                                             const std::vector<Certificate>& certificates,
                                             std::span<const uint8_t> stamped, SignatureVerdict& verdict) {
    // Here the content is the outer signature itself, so the message digest among the signed
    // attributes must be that of its bytes.
    const std::string who = "the timestamp's signer";
    Signer signer =
        CheckSigner(signerInfo, certificates, stamped, nullptr, "the signature it stamps", TIME_STAMPING, who, verdict);
    // The time comes from the signed attributes, so the countersignature covers it. If CheckSigner
    // returned before reading them, the list is empty and there is no time.
    const DerElement* time = Value(signer.signedAttributes, SIGNING_TIME);
    std::optional<int64_t> when = time ? TimeValue(*time) : std::nullopt;
    if (signer.certificate && when) CheckValidity(*signer.certificate, *when, who, "the timestamp's time", verdict);
    return when;
}

}  // namespace

// Opens the layers down to the Authenticode digest, checks the first signer, then its timestamps,
// and last the validity of its certificate. That order matters, as the timestamp's time decides
// when the certificate must have been valid. A reading error becomes a failure in the verdict,
// beside those already found.
SignatureVerdict CheckSignedData(std::span<const uint8_t> contentInfo, int64_t now) {
    SignatureVerdict verdict;
    try {
        DerReader outer(contentInfo);
        DerReader info(outer.Expect(SEQUENCE, "the content info").content);
        if (info.Oid() != SIGNED_DATA) DerReader::Fail("the content is no signed data");
        DerReader wrapped(info.Expect(CONTEXT_0, "the signed data").content);
        DerReader signedData(wrapped.Expect(SEQUENCE, "the signed data").content);
        signedData.Expect(INTEGER, "a version");
        signedData.Expect(SET, "the digest algorithms");
        DerReader content(signedData.Expect(SEQUENCE, "the signed content").content);
        if (content.Oid() != SPC_INDIRECT_DATA) DerReader::Fail("the signed content is no Authenticode digest");
        DerReader explicit_(content.Expect(CONTEXT_0, "the Authenticode digest").content);
        // The message digest covers the SpcIndirectData's contents, without its own tag and length.
        std::span<const uint8_t> indirect = explicit_.Expect(SEQUENCE, "the Authenticode digest").content;
        std::vector<Certificate> certificates = ReadCertificates(signedData.Optional(IMPLICIT_0));
        // Revocation lists may stand here; they are read past to reach the signer infos.
        signedData.Optional(IMPLICIT_1);
        DerReader signers(signedData.Expect(SET, "the signer infos").content);
        Signer signer =
            CheckSigner(signers.Expect(SEQUENCE, "a signer info").content, certificates, indirect, SPC_INDIRECT_DATA,
                        "the Authenticode digest it carries", CODE_SIGNING, "the signer", verdict);
        std::optional<int64_t> stampedAt;
        if (signer.unsignedAttributes)
            for (const Attribute& a : ReadAttributes(signer.unsignedAttributes->content)) {
                // The branches below use the first value, so an attribute without one must be
                // passed over.
                if (a.values.empty()) continue;
                // A token is a complete structure and is handed over whole. CheckCountersignature
                // gets just the contents, because CheckSigner starts reading inside the
                // SignerInfo. If there are several timestamps, the last one sets the time.
                if (a.type == RFC3161_TIMESTAMP)
                    stampedAt = CheckToken(a.values[0].whole, signer.signature, verdict);
                else if (a.type == COUNTERSIGNATURE)
                    stampedAt = CheckCountersignature(a.values[0].content, certificates, signer.signature, verdict);
            }
        // With a timestamp, a certificate that has since expired is judged at the time of signing
        // and gives no warning.
        if (signer.certificate)
            CheckValidity(*signer.certificate, stampedAt.value_or(now), "the signer",
                          stampedAt ? "the timestamp's time" : "this time, the signature having no timestamp", verdict);
    } catch (const Error& e) {
        verdict.failures.push_back(std::string("it cannot be checked: ") + e.what());
    }
    return verdict;
}

namespace {

// Returns -1 for characters outside the alphabet, line breaks and padding among them, which the
// decoder skips.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Accepts text with any number of PEM blocks, or one certificate in binary DER. The certificates
// come in the order of the file, and their contents are not checked here.
std::vector<Bytes> CertificatesInFile(std::span<const uint8_t> file) {
    std::string text(file.begin(), file.end());
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    std::vector<Bytes> out;
    if (text.find(begin) == std::string::npos) {
        // Without a PEM marker, the first byte tells whether this can be DER: a certificate is a
        // SEQUENCE. Anything else gives an empty list.
        if (!file.empty() && file[0] == SEQUENCE) out.emplace_back(file.begin(), file.end());
        return out;
    }
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        at += begin.size();
        size_t stop = text.find(end, at);
        // A block without its end marker is dropped, and those before it are kept.
        if (stop == std::string::npos) break;
        Bytes der;
        uint32_t bits = 0;
        int count = 0;
        for (size_t i = at; i < stop; ++i) {
            int v = Base64Value(text[i]);
            if (v < 0) continue;  // line breaks; '=' padding ends the bits
            // Collects six bits per character and takes a byte off as soon as eight are there.
            // "MIIB" holds 12, 8, 8, 1 and gives 30 after the second character, 82 after the third
            // and 01 after the fourth. Older bits run out at the top, which does no harm, since
            // bytes are taken from the low end.
            bits = bits << 6 | static_cast<uint32_t>(v);
            if ((count += 6) >= 8) {
                count -= 8;
                der.push_back(static_cast<uint8_t>(bits >> count));
            }
        }
        out.push_back(std::move(der));
        // The search goes on from the end marker, so the next begin marker found belongs to a
        // later block.
        at = stop;
    }
    return out;
}

// Tells before signing whether a certificate would fail the same purpose checks that CheckSigner
// makes. The first certificate must be the signer's; the others serve as possible authorities
// above it.
std::optional<std::string> CodeSigningProblem(const std::vector<Bytes>& certificates) {
    // With no certificates there is nothing to judge, and read.front() below needs at least one.
    if (certificates.empty()) return std::nullopt;
    std::vector<Certificate> read;
    read.reserve(certificates.size());
    // The results are views into the given bytes, which the caller's list keeps alive. What the
    // reader throws for a damaged certificate is not caught here, unlike in CheckSignedData.
    for (const Bytes& der : certificates) read.push_back(ReadCertificate(der));
    std::vector<std::string> problems = PurposeProblems(read.front(), read, CODE_SIGNING, "the signer");
    if (problems.empty()) return std::nullopt;
    // Problems of the signer's own certificate come first in the list, so an authority's is
    // returned only when the signer has none.
    return problems.front();
}

}  // namespace marrowby
