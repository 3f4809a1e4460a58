// Writes LZMA1 streams symbol by symbol, for the decoder tests that need a symbol no
// encoder writes: a match reaching before the output's start or beyond the
// dictionary, a repeat with nothing to repeat, an end marker with more behind it.
// Its range coder and probability model are the format's, written independently of
// the decoder; liblzma's verdict on the same streams keeps both honest.
#pragma once

#include <cstdint>
#include <vector>

#include "package/format.h"

class LzmaWriter {
  public:
    using Bytes = std::vector<uint8_t>;

    LzmaWriter(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t dictionaryField)
        : lc_(lc), lpMask_((1u << lp) - 1), pbMask_((1u << pb) - 1), literal_(0x300u << (lc + lp), HALF) {
        props_.push_back(static_cast<uint8_t>(lc + 9 * (lp + 5 * pb)));
        for (int i = 0; i < 4; ++i) props_.push_back(static_cast<uint8_t>(dictionaryField >> (8 * i)));
        for (auto* table : {&isMatch_, &isRep0Long_}) table->assign(12 * 16, HALF);
        for (auto* table : {&isRep_, &isRep0_, &isRep1_, &isRep2_}) table->assign(12, HALF);
        distSlot_.assign(4 * 64, HALF);
        distSpecial_.assign(114, HALF);
        align_.assign(16, HALF);
    }

    void Literal(uint8_t value) {
        Bit(isMatch_[state_ * 16 + PosState()], 0);
        uint32_t previous = data_.empty() ? 0 : data_.back();
        uint16_t* probs = &literal_[0x300 * (((Pos() & lpMask_) << lc_) + (previous >> (8 - lc_)))];
        uint32_t symbol = 1;
        if (state_ < 7) {
            for (int i = 7; i >= 0; --i) symbol = Bit(probs[symbol], value >> i & 1) | symbol << 1;
        } else {
            // While the bits agree with the byte at rep0, they have their own probabilities.
            uint32_t matchByte = rep_[0] < data_.size() ? data_[data_.size() - rep_[0] - 1] : 0;
            uint32_t offset = 0x100;
            for (int i = 7; i >= 0; --i) {
                matchByte <<= 1;
                uint32_t bit = offset;
                offset &= matchByte;
                uint32_t b = value >> i & 1;
                symbol = Bit(probs[offset + bit + symbol], b) | symbol << 1;
                if (!b) offset ^= bit;
            }
        }
        state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
        data_.push_back(value);
    }

    void Literals(const Bytes& values) {
        for (uint8_t v : values) Literal(v);
    }

    // distance counts from 0: 0 repeats the last byte. Writes the match whatever it
    // refers to; data() holds its bytes only while it refers to bytes written.
    void Match(uint32_t distance, uint32_t length) {
        uint32_t posState = PosState();
        Bit(isMatch_[state_ * 16 + posState], 1);
        Bit(isRep_[state_], 0);
        Length(matchLen_, length - 2, posState);
        state_ = state_ < 7 ? 7 : 10;
        rep_[3] = rep_[2];
        rep_[2] = rep_[1];
        rep_[1] = rep_[0];
        rep_[0] = distance;
        uint32_t slot = Slot(distance);
        Tree(&distSlot_[(length - 2 < 4 ? length - 2 : 3) * 64], 6, slot);
        if (slot >= 4) {
            uint32_t bits = (slot >> 1) - 1;
            uint32_t base = (2 | (slot & 1)) << bits;
            uint32_t rest = distance - base;
            if (slot < 14) {
                ReverseTree(distSpecial_, base - slot - 1, bits, rest);
            } else {
                for (uint32_t i = bits - 4; i-- > 0;) Direct(rest >> (4 + i) & 1);
                ReverseTree(align_, 0, 4, rest & 15);
            }
        }
        Copy(length);
    }

    void ShortRep() {
        uint32_t posState = PosState();
        Bit(isMatch_[state_ * 16 + posState], 1);
        Bit(isRep_[state_], 1);
        Bit(isRep0_[state_], 0);
        Bit(isRep0Long_[state_ * 16 + posState], 0);
        state_ = state_ < 7 ? 9 : 11;
        Copy(1);
    }

    // A repeat of the index-th latest distance (0 to 3).
    void Rep(uint32_t index, uint32_t length) {
        uint32_t posState = PosState();
        Bit(isMatch_[state_ * 16 + posState], 1);
        Bit(isRep_[state_], 1);
        if (index == 0) {
            Bit(isRep0_[state_], 0);
            Bit(isRep0Long_[state_ * 16 + posState], 1);
        } else {
            Bit(isRep0_[state_], 1);
            Bit(isRep1_[state_], index != 1);
            if (index != 1) Bit(isRep2_[state_], index == 3);
            uint32_t distance = rep_[index];
            for (uint32_t i = index; i > 0; --i) rep_[i] = rep_[i - 1];
            rep_[0] = distance;
        }
        Length(repLen_, length - 2, posState);
        state_ = state_ < 7 ? 8 : 11;
        Copy(length);
    }

    void EndMarker() {
        bool valid = valid_;
        Match(0xFFFFFFFFu, 2);
        valid_ = valid;
    }

    // The compressed region: property bytes, then the range coder's bytes, flushed.
    Bytes Finish() {
        for (int i = 0; i < 5; ++i) ShiftLow();
        Bytes region = props_;
        region.insert(region.end(), out_.begin(), out_.end());
        return region;
    }

    const Bytes& data() const { return data_; }

  private:
    static constexpr uint16_t HALF = 1024;

    struct LengthModel {
        uint16_t choice = HALF, choice2 = HALF;
        std::vector<uint16_t> low = std::vector<uint16_t>(16 * 8, HALF), mid = low,
                              high = std::vector<uint16_t>(256, HALF);
    };

    uint32_t Pos() const { return static_cast<uint32_t>(data_.size()); }
    uint32_t PosState() const { return Pos() & pbMask_; }

    static uint32_t Slot(uint32_t distance) {
        if (distance < 4) return distance;
        uint32_t top = 31 - __builtin_clz(distance);
        return 2 * top + (distance >> (top - 1) & 1);
    }

    void Copy(uint32_t length) {
        if (rep_[0] >= data_.size()) valid_ = false;
        for (uint32_t i = 0; valid_ && i < length; ++i) data_.push_back(data_[data_.size() - rep_[0] - 1]);
    }

    void Length(LengthModel& m, uint32_t value, uint32_t posState) {
        if (value < 8) {
            Bit(m.choice, 0);
            Tree(&m.low[posState * 8], 3, value);
        } else if (value < 16) {
            Bit(m.choice, 1);
            Bit(m.choice2, 0);
            Tree(&m.mid[posState * 8], 3, value - 8);
        } else {
            Bit(m.choice, 1);
            Bit(m.choice2, 1);
            Tree(m.high.data(), 8, value - 16);
        }
    }

    void Tree(uint16_t* probs, uint32_t bits, uint32_t value) {
        uint32_t node = 1;
        for (uint32_t i = bits; i-- > 0;) node = Bit(probs[node], value >> i & 1) | node << 1;
    }

    // Lowest bit first, over table[first + 1] onwards (first is -1 for the shortest).
    void ReverseTree(std::vector<uint16_t>& table, uint32_t first, uint32_t bits, uint32_t value) {
        uint32_t node = 1;
        for (uint32_t i = 0; i < bits; ++i) node = Bit(table[first + node], value >> i & 1) | node << 1;
    }

    uint32_t Bit(uint16_t& prob, uint32_t bit) {
        uint32_t bound = (range_ >> 11) * prob;
        if (bit) {
            low_ += bound;
            range_ -= bound;
            prob -= prob >> 5;
        } else {
            range_ = bound;
            prob += (2048 - prob) >> 5;
        }
        Normalize();
        return bit;
    }

    void Direct(uint32_t bit) {
        range_ >>= 1;
        if (bit) low_ += range_;
        Normalize();
    }

    void Normalize() {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            ShiftLow();
        }
    }

    // Emits the top byte of low, holding back a run of 0xFF bytes until a carry can no
    // longer reach them.
    void ShiftLow() {
        if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t carry = static_cast<uint8_t>(low_ >> 32);
            uint8_t byte = cache_;
            do {
                out_.push_back(static_cast<uint8_t>(byte + carry));
                byte = 0xFF;
            } while (--cacheSize_ != 0);
            cache_ = static_cast<uint8_t>(low_ >> 24);
        }
        ++cacheSize_;
        low_ = (low_ & 0x00FFFFFF) << 8;
    }

    uint32_t lc_, lpMask_, pbMask_;
    std::vector<uint16_t> literal_, isMatch_, isRep0Long_, isRep_, isRep0_, isRep1_, isRep2_, distSlot_, distSpecial_,
        align_;
    LengthModel matchLen_, repLen_;
    uint32_t state_ = 0;
    uint32_t rep_[4] = {0, 0, 0, 0};
    Bytes props_, out_, data_;
    bool valid_ = true;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cacheSize_ = 1;
};
