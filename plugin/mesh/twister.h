// The 32-bit Mersenne Twister, output for output the sequence of std::mt19937
// with the same seed. A whole state's worth of outputs is tempered at each
// twist, so taking one is a load and an index step instead of a call.
#pragma once

#include <cstdint>

namespace worldnative {

class Twister {
public:
    static constexpr int kStateSize = 624;

    explicit Twister(uint32_t seed) {
        state_[0] = seed;
        for (uint32_t i = 1; i < kStateSize; ++i) {
            const uint32_t previous = state_[i - 1];
            state_[i] = 1812433253u * (previous ^ (previous >> 30)) + i;
        }
    }

    uint32_t operator()() {
        if (index_ == kStateSize) Twist();
        return tempered_[index_++];
    }

private:
    static constexpr int kShift = 397;

    static uint32_t Mix(uint32_t upper, uint32_t lower, uint32_t shifted) {
        const uint32_t y = (upper & 0x80000000u) | (lower & 0x7FFFFFFFu);
        return shifted ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908B0DFu : 0u);
    }

    // In place, as the reference twists: entries past kStateSize - kShift read
    // words already renewed in this twist.
    void Twist() {
        int i = 0;
        for (; i < kStateSize - kShift; ++i) state_[i] = Mix(state_[i], state_[i + 1], state_[i + kShift]);
        for (; i < kStateSize - 1; ++i) state_[i] = Mix(state_[i], state_[i + 1], state_[i + kShift - kStateSize]);
        state_[kStateSize - 1] = Mix(state_[kStateSize - 1], state_[0], state_[kShift - 1]);
        for (int k = 0; k < kStateSize; ++k) {
            uint32_t y = state_[k];
            y ^= y >> 11;
            y ^= (y << 7) & 0x9D2C5680u;
            y ^= (y << 15) & 0xEFC60000u;
            y ^= y >> 18;
            tempered_[k] = y;
        }
        index_ = 0;
    }

    uint32_t state_[kStateSize];
    uint32_t tempered_[kStateSize];
    int index_ = kStateSize;
};

}  // namespace worldnative
