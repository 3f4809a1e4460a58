// The builder's own hashes (the image digest is the same code on every platform)
// and the word splitting of --sign-command, which runs without a shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pe/authenticode.h"
#include "pe/digest.h"
#include "base/error.h"
#include "sign/sign_command.h"

namespace {

// Checks three parts of the builder against fixed expectations: the hashes from NewHash, the word
// splitter SplitCommand and the signature reader ReadSignatures. Hash and splitter tests run
// through tables of cases, hashing each text once whole and once in pieces, and comparing refusals
// by a fragment of the error text. The reader gets no signed file. Small helpers wrap bytes in DER
// from the inside out until they form a SignedData whose digest bytes the test chose, so that the
// order of the results can be told from those bytes.
std::string HexOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        static const char DIGITS[] = "0123456789abcdef";
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

// The step is rounded up past the division so that it is never zero and the loop ends. With 7
// pieces, 1,000 bytes give a step of 143: six updates of 143 bytes and a last one of 142. "abc"
// gives a step of 1 and three updates. Empty text gets no Update at all, so Finish must work on a
// fresh hash.
std::string Digest(const std::string& algorithm, const std::string& text, size_t pieces = 1) {
    auto hash = marrowby::NewHash(algorithm);
    EXPECT_TRUE(hash);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
    size_t step = text.size() / pieces + 1;
    for (size_t at = 0; at < text.size(); at += step) hash->Update({data + at, std::min(step, text.size() - at)});
    return HexOf(hash->Finish());
}

TEST(Digest, KnownAnswers) {
    // FIPS 180 examples; 1,000 bytes cross several blocks, and is fed in pieces that do
    // not fall on block boundaries.
    std::string thousand(1000, 'a');
    // The 56-byte text matters for padding: SHA-256 adds at least 9 bytes, and 65 no longer fit
    // one 64-byte block, so Finish has to process a second one.
    struct Case {
        const char* algorithm;
        std::string text;
        const char* expected;
    } cases[] = {
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", thousand, "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
        {"sha384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha512", thousand,
         "67ba5535a46e3f86dbfbed8cbbaf0125c76ed549ff8b0b9e03e0c88cf90fa634fa7b12b47d77b694de488ace8d9a65967dc96df599727"
         "d"
         "3292a8d9d447709c97"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Digest(c.algorithm, c.text), c.expected) << c.algorithm << " of " << c.text.size() << " bytes";
        // The same answer must come out when a block is filled by several updates, which the
        // whole-text call above cannot show.
        EXPECT_EQ(Digest(c.algorithm, c.text, 7), c.expected) << c.algorithm << " in pieces";
    }
    // An unknown algorithm is reported by an empty result, not by an exception.
    EXPECT_FALSE(marrowby::NewHash("md5"));
}

TEST(SignCommand, WordsSplitLikeACommandLineWithoutAShell) {
    using Words = std::vector<std::string>;
    // Quotes of one kind are plain text inside the other kind, and a quoted stretch may start or
    // end in the middle of a word. The splitter leaves {} as it stands; it is not replaced here.
    struct Case {
        const char* command;
        Words words;
    } cases[] = {
        {"signer sign {}", {"signer", "sign", "{}"}},
        {"  signer   --flag\tvalue {}  ", {"signer", "--flag", "value", "{}"}},
        {"\"C:\\Program Files\\signtool.exe\" sign /fd sha256 {}",
         {"C:\\Program Files\\signtool.exe", "sign", "/fd", "sha256", "{}"}},
        {"tool --name 'Example \"Ltd\"' {}", {"tool", "--name", "Example \"Ltd\"", "{}"}},
        {"tool a\\b\\ c {}", {"tool", "a\\b\\", "c", "{}"}},  // a backslash escapes nothing
        {"tool '' {}", {"tool", "", "{}"}},                   // an empty quoted word is a word
        {"tool pre'fix {}'post {}", {"tool", "prefix {}post", "{}"}},
        {"tool $HOME;rm {}", {"tool", "$HOME;rm", "{}"}},  // no shell: nothing expands
    };
    for (const Case& c : cases) EXPECT_EQ(marrowby::SplitCommand(c.command), c.words) << c.command;
}

TEST(SignCommand, RefusesCommandsItCannotRun) {
    struct Case {
        const char* command;
        // A fragment to look for in the error text, not the whole message. In the unclosed-quote
        // cases the quote swallows the {}, and the message must name the quote, not a missing {}.
        const char* message;
    } cases[] = {
        {"", "--sign-command is empty"},
        {"   ", "--sign-command is empty"},
        {"signer sign", "needs {} as a word of its own"},
        {"signer sign --in={}", "needs {} as a word of its own"},
        {"signer 'sign {}", "a ' is not closed"},
        {"signer \"sign {}", "a \" is not closed"},
        {"{} sign", "the first word is the program to run"},
    };
    for (const Case& c : cases) {
        try {
            marrowby::SplitCommand(c.command);
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.command << " was accepted";
        } catch (const marrowby::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.command << ": " << e.what();
        }
    }
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;

// Writes tag, length and content. Lengths under 128 take one byte; longer ones take a byte of 0x80
// plus the count of length bytes, then the length with its high byte first. A content of 300 bytes
// (0x012C) gets 82 01 2C.
Bytes Der(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes length;
        // Takes the low byte first and inserts each next one in front, which leaves the high byte
        // first. This uses up n, so the content is copied by its own range below.
        for (; n; n >>= 8) length.insert(length.begin(), static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins finished encodings in the given order without a header of its own; the caller wraps the
// result in Der.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the identifier's content bytes already encoded, and adds only tag and length.
Bytes Oid(Bytes encoded) {
    return Der(0x06, encoded);
}

// Authenticode SignedData as signers write it, without certificates, with `nested` as the
// nested signature of its signer (none when empty).
Bytes Signature(uint8_t digestByte, const Bytes& nested) {
    const Bytes signedData = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};
    const Bytes spcIndirect = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
    const Bytes spcNested = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01};
    const Bytes sha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    // The digest is 32 copies of digestByte, the length of a SHA-256 value, so a test can
    // recognise each signature by one number.
    Bytes indirect = Der(0x30, Cat({Der(0x30, Oid({0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0f})),
                                    Der(0x30, Cat({Der(0x30, Oid(sha256)), Der(0x04, Bytes(32, digestByte))}))}));
    Bytes name = Der(0x30, Der(0x31, Der(0x30, Cat({Oid({0x55, 0x04, 0x03}), Der(0x0c, {'C', 'A'})}))));
    // The signer names its certificate only by issuer and serial number 7. Its signature value is
    // a single zero byte, so this data can be read but would never verify.
    Bytes signer = Cat({Der(0x02, {1}), Der(0x30, Cat({name, Der(0x02, {7})})), Der(0x30, Oid(sha256)),
                        Der(0x30, Oid({0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01})), Der(0x04, {0})});
    // The nested signature goes in whole, as the value of an attribute in the signer's optional
    // field with tag 0xa1. With nothing nested, the field is left out entirely, not written empty.
    if (!nested.empty()) signer = Cat({signer, Der(0xa1, Der(0x30, Cat({Oid(spcNested), Der(0x31, nested)})))});
    Bytes body = Cat({Der(0x02, {1}), Der(0x31, Der(0x30, Oid(sha256))),
                      Der(0x30, Cat({Oid(spcIndirect), Der(0xa0, indirect)})), Der(0x31, Der(0x30, signer))});
    // Even without a nested signature the body is 155 bytes, so the reader has to handle the long
    // length form as well as the short one.
    return Der(0x30, Cat({Oid(signedData), Der(0xa0, Der(0x30, body))}));
}

TEST(SignatureReader, ReadsNestedSignaturesAndRefusesDeepNesting) {
    std::vector<marrowby::SignatureInfo> two = marrowby::ReadSignatures(Signature(1, Signature(2, {})));
    // Stops the test here on a wrong count, since the lines below index both elements. The outer
    // signature comes first, then the one nested in it.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].digest, Bytes(32, 1));
    EXPECT_EQ(two[1].digest, Bytes(32, 2));
    EXPECT_EQ(two[0].digestAlgorithm, "sha256");
    EXPECT_EQ(two[0].issuer, "CN=CA");  // the signer's certificate is not there: its issuer still is
    EXPECT_EQ(two[0].subject, "");

    // A crafted file could nest signatures deeper than the stack goes.
    Bytes deep = Signature(0, {});
    // Each round wraps the previous result, so the innermost signature keeps digest byte 0 and the
    // outermost has 99: 101 signatures in all, far past the limit of 16.
    for (int i = 0; i < 100; ++i) deep = Signature(static_cast<uint8_t>(i), deep);
    try {
        marrowby::ReadSignatures(deep);
        ADD_FAILURE() << "100 nested signatures were read";
    } catch (const marrowby::Error& e) {
        EXPECT_NE(std::string(e.what()).find("nested more than 16 deep"), std::string::npos) << e.what();
    }
}

}  // namespace
