// The Mersenne Twister MT19937 as the interpreter's random module runs it:
// 624 words of state and the position of the next word, the same pair that
// the generator's getstate() hands out and setstate() takes back.
#pragma once

#include "rules/kinds.hpp"

#include <cstdint>

namespace velmora::offline {

class Mt19937 {
public:
    static constexpr int kWords = 624;

    std::uint32_t state[kWords] = {};
    int index = kWords;

    // The next 32-bit output, advancing the state by one word.
    std::uint32_t next() {
        if (index >= kWords) {
            regenerate();
        }
        std::uint32_t y = state[index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        return y;
    }

    // randint(0, 36) of the random module: getrandbits(6), the top six bits of
    // one output (36 takes six bits), drawn again until the value is a pocket.
    static_assert(rules::kHighestNumber >> 5 == 1, "the highest pocket takes six bits");
    unsigned pocket() {
        unsigned value = next() >> 26;
        while (value >= static_cast<unsigned>(rules::kPockets)) {
            value = next() >> 26;
        }
        return value;
    }

private:
    static constexpr int kShift = 397;
    static constexpr std::uint32_t kMatrix = 0x9908b0dfU;
    static constexpr std::uint32_t kUpper = 0x80000000U;
    static constexpr std::uint32_t kLower = 0x7fffffffU;

    static std::uint32_t twist(std::uint32_t high, std::uint32_t low, std::uint32_t ahead) {
        const std::uint32_t y = (high & kUpper) | (low & kLower);
        return ahead ^ (y >> 1) ^ ((y & 1U) != 0 ? kMatrix : 0U);
    }

    void regenerate() {
        int k = 0;
        for (; k < kWords - kShift; ++k) {
            state[k] = twist(state[k], state[k + 1], state[k + kShift]);
        }
        for (; k < kWords - 1; ++k) {
            state[k] = twist(state[k], state[k + 1], state[k + kShift - kWords]);
        }
        state[kWords - 1] = twist(state[kWords - 1], state[0], state[kShift - 1]);
        index = 0;
    }
};

}  // namespace velmora::offline
