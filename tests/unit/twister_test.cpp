// The simplifier's generator against std::mt19937: the same outputs in the
// same order for any seed, across many twists.
#include "mesh/twister.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

TEST(Twister, SameSequenceAsStdMt19937) {
    for (const uint32_t seed : {0u, 1u, 5489u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        std::mt19937 reference(seed);
        worldnative::Twister twister(seed);
        int mismatches = 0;
        for (int i = 0; i < 20 * worldnative::Twister::kStateSize + 7; ++i) {
            mismatches += twister() != static_cast<uint32_t>(reference()) ? 1 : 0;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(Twister, KnownValue) {
    // The standard's check: the 10000th output of the default-seeded engine.
    worldnative::Twister twister(5489u);
    uint32_t last = 0;
    for (int i = 0; i < 10000; ++i) last = twister();
    EXPECT_EQ(last, 4123659995u);
}

}  // namespace
