// SHA-1 and the SHA-2 family behind one Hash interface, chosen by the name a signature
// gives.
#include "pe/digest.h"

#include <algorithm>
#include <array>

namespace marrowby {
namespace {

// Computes SHA-1, SHA-256, SHA-384 and SHA-512 over data given in pieces of any size. NewHash
// chooses the class; Blocks cuts the input into blocks and passes each to the derived class's
// Block, which mixes it into the state. Finish sends the padding through the same Update and lets
// Output write the state as big-endian bytes. Nothing resets the state, so one object serves one
// message: the Update calls, then a single Finish.
template <typename T>
T Rotr(T x, unsigned n) {
    // n must lie between 1 and the width less 1, since n = 0 would shift left by the full width,
    // which is undefined. A left rotation is written as its complement: 31 turns a 32-bit word
    // left by 1.
    return static_cast<T>((x >> n) | (x << (sizeof(T) * 8 - n)));
}

// Block buffering and the big-endian length padding the SHA family shares; Block
// compresses one block into the state.
template <size_t BLOCK, size_t LENGTH_BYTES, typename Derived>
class Blocks : public Hash {
  public:
    void Update(std::span<const uint8_t> data) override {
        total_ += data.size();
        size_t at = 0;
        // Whole blocks straight from the input: an installer may be hundreds of megabytes.
        while (at < data.size()) {
            // The direct path is open only while the buffer is empty; otherwise these bytes would
            // overtake the ones waiting in it.
            if (used_ == 0 && data.size() - at >= BLOCK) {
                static_cast<Derived*>(this)->Block(data.data() + at);
                at += BLOCK;
                continue;
            }
            // Takes what fills the buffer or what is left of the input. With 10 bytes waiting and
            // 100 arriving for SHA-256, 54 complete a block and 46 stay buffered.
            size_t n = std::min(BLOCK - used_, data.size() - at);
            std::copy_n(data.data() + at, n, buffer_.data() + used_);
            used_ += n;
            at += n;
            if (used_ == BLOCK) {
                static_cast<Derived*>(this)->Block(buffer_.data());
                used_ = 0;
            }
        }
    }
    Bytes Finish() override {
        // Taken before the padding, because Update adds the padding bytes to total_ as well.
        uint64_t bits = total_ * 8;
        uint8_t one = 0x80, zero = 0;
        // For "abc" in a 64-byte block this gives 3 bytes, 0x80, 52 zeros and the 8-byte length.
        // When too little room is left for the length, the zeros run through the end of the block
        // into the next one.
        Update({&one, 1});
        while (used_ != BLOCK - LENGTH_BYTES) Update({&zero, 1});
        // Most significant byte first. SHA-512's length field has 16 bytes, and the upper eight
        // are written as 0 because shifting a 64-bit value by 64 or more is undefined.
        for (size_t i = LENGTH_BYTES; i-- > 0;) {
            uint8_t b = i < 8 ? static_cast<uint8_t>(bits >> (8 * i)) : 0;
            Update({&b, 1});
        }
        // The last length byte has completed a block, so the whole message is in the state by now.
        return static_cast<Derived*>(this)->Output();
    }

  private:
    std::array<uint8_t, BLOCK> buffer_{};
    // Bytes waiting in buffer_; below BLOCK whenever Update returns, since a full buffer is
    // compressed at once.
    size_t used_ = 0;
    uint64_t total_ = 0;
};

// The first 16 words of a block, big-endian.
void BigEndianWords(const uint8_t* p, uint32_t* w) {
    // The cast comes before the shift because a byte promotes to int, where a shift by 24 could
    // reach the sign bit.
    for (size_t i = 0; i < 16; ++i, p += 4)
        w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Writes only the first count words, which is how SHA-384 gets 48 bytes out of an eight-word
// state.
template <typename T, size_t N>
Bytes BigEndian(const std::array<T, N>& words, size_t count) {
    Bytes out;
    for (size_t w = 0; w < count; ++w)
        for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<uint8_t>(words[w] >> (8 * i)));
    return out;
}

class Sha1 : public Blocks<64, 8, Sha1> {
  public:
    void Block(const uint8_t* p) {
        uint32_t w[80];
        BigEndianWords(p, w);
        // Stretches the 16 message words to 80, one per step; rotating right by 31 is the left
        // rotation by 1 that SHA-1 asks for.
        for (int i = 16; i < 80; ++i) w[i] = Rotr(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 31);
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            // The mixing function changes every 20 steps: b chooses between c and d, then parity,
            // then the majority of the three, then parity again.
            if (i < 20) {
                f = (b & c) | (~b & d), k = 0x5a827999;
            } else if (i < 40) {
                f = b ^ c ^ d, k = 0x6ed9eba1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d, k = 0xca62c1d6;
            }
            // Rotations by 27 and 2 to the right stand for 5 and 30 to the left. t needs all five
            // old values, so it comes before they move.
            uint32_t t = Rotr(a, 27) + f + e + k + w[i];
            // The order matters: each variable is copied onward before it is overwritten.
            e = d, d = c, c = Rotr(b, 2), b = a, a = t;
        }
        // Adding to the old state, not replacing it, chains each block to those before it.
        h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e;
    }
    Bytes Output() const { return BigEndian(h_, 5); }

  private:
    std::array<uint32_t, 5> h_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
};

constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

class Sha256 : public Blocks<64, 8, Sha256> {
  public:
    void Block(const uint8_t* p) {
        uint32_t w[64];
        BigEndianWords(p, w);
        // Each further word is built from four earlier ones, so the schedule must be filled in
        // rising order.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<uint32_t, 8> v = h_;
        for (int i = 0; i < 64; ++i) {
            uint32_t s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
            uint32_t t1 = v[7] + s1 + ((v[4] & v[5]) ^ (~v[4] & v[6])) + K256[i] + w[i];
            uint32_t s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
            uint32_t t2 = s0 + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
            // Moves the eight working words up by one, from the top so that none is lost. v[4]
            // then holds the old v[3], to which t1 is added; t1 and t2 were computed from the
            // values before the move.
            for (int j = 7; j > 0; --j) v[j] = v[j - 1];
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int j = 0; j < 8; ++j) h_[j] += v[j];
    }
    Bytes Output() const { return BigEndian(h_, 8); }

  private:
    std::array<uint32_t, 8> h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// SHA-512, and SHA-384 (other initial values, output cut to six words).
class Sha512 : public Blocks<128, 16, Sha512> {
  public:
    explicit Sha512(bool sha384) : words_(sha384 ? 6 : 8) {
        // Replaces the default initial values, which are SHA-512's, before any block is
        // compressed.
        if (sha384)
            h_ = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                  0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    }
    // The same shape as Sha256::Block with 64-bit words, 80 rounds and other rotation counts.
    void Block(const uint8_t* p) {
        uint64_t w[80];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            // Shifts the bytes in from the right, so the first of the eight ends up the most
            // significant.
            for (int j = 0; j < 8; ++j) w[i] = w[i] << 8 | p[8 * i + j];
        }
        for (int i = 16; i < 80; ++i) {
            uint64_t s0 = Rotr(w[i - 15], 1) ^ Rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
            uint64_t s1 = Rotr(w[i - 2], 19) ^ Rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<uint64_t, 8> v = h_;
        for (int i = 0; i < 80; ++i) {
            uint64_t s1 = Rotr(v[4], 14) ^ Rotr(v[4], 18) ^ Rotr(v[4], 41);
            uint64_t t1 = v[7] + s1 + ((v[4] & v[5]) ^ (~v[4] & v[6])) + K512[i] + w[i];
            uint64_t s0 = Rotr(v[0], 28) ^ Rotr(v[0], 34) ^ Rotr(v[0], 39);
            uint64_t t2 = s0 + ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
            for (int j = 7; j > 0; --j) v[j] = v[j - 1];
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int j = 0; j < 8; ++j) h_[j] += v[j];
    }
    Bytes Output() const { return BigEndian(h_, words_); }

  private:
    // State words that Output writes: 6 gives 48 bytes, 8 gives 64.
    size_t words_;
    std::array<uint64_t, 8> h_{0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                               0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
};

}  // namespace

// Names are matched exactly, in lower case, and the caller must test for nullptr before use.
std::unique_ptr<Hash> NewHash(const std::string& name) {
    if (name == "sha1") return std::make_unique<Sha1>();
    if (name == "sha256") return std::make_unique<Sha256>();
    if (name == "sha384") return std::make_unique<Sha512>(true);
    if (name == "sha512") return std::make_unique<Sha512>(false);
    return nullptr;
}

}  // namespace marrowby
