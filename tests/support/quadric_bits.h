// Field-by-field bit comparison of quadrics with a readable failure.
#pragma once

#include <gtest/gtest.h>

#include "mesh/quadric.h"
#include "support/bits.h"

namespace wntest {

inline void ExpectSameBits(const worldnative::Quadric& actual, const worldnative::Quadric& expected) {
    const double* a = &actual.aa;
    const double* e = &expected.aa;
    const char* names[] = {"aa", "ab", "ac", "bb", "bc", "cc", "ad", "bd", "cd", "dd"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Bits(a[i]), Bits(e[i])) << names[i] << ": " << a[i] << " vs " << e[i];
}

}  // namespace wntest
