// Every product and sum is rounded by itself. Processors with fused
// multiply-add instructions (arm64, x86-64 with FMA) would change these results
// if the compiler contracted a * b + c, so the build turns contraction off for
// every target; these cases fail on a build that lets it through.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/quadric.h"
#include "support/bits.h"

namespace {

using wntest::Bits;

// Out of line and fed through volatile, so the compiler sees a * b + c with
// unknown operands and cannot fold it.
[[gnu::noinline]] float MulAdd(float a, float b, float c) {
    return a * b + c;
}
[[gnu::noinline]] double MulAdd(double a, double b, double c) {
    return a * b + c;
}

// a * a = 1 + 2u + u^2 exactly; rounded on its own the u^2 term is lost and
// adding -(1 + 2u) gives +0.0, while a fused operation keeps u^2.
constexpr float kFloatA = 1.0f + 0x1p-12f;
constexpr float kFloatC = -(1.0f + 0x1p-11f);
constexpr double kDoubleA = 1.0 + 0x1p-27;
constexpr double kDoubleC = -(1.0 + 0x1p-26);

TEST(Contraction, FusedResultsDifferFromRoundedSteps) {
    // The library's own arithmetic test below is meaningful only if fusing changes these values.
    EXPECT_EQ(Bits(std::fma(kFloatA, kFloatA, kFloatC)), Bits(0x1p-24f));
    EXPECT_EQ(Bits(std::fma(kDoubleA, kDoubleA, kDoubleC)), Bits(0x1p-54));
}

TEST(Contraction, TestCodeRoundsProductAndSumSeparately) {
    volatile float fa = kFloatA, fc = kFloatC;
    volatile double da = kDoubleA, dc = kDoubleC;
    EXPECT_EQ(Bits(MulAdd(fa, fa, fc)), 0u);
    EXPECT_EQ(Bits(MulAdd(da, da, dc)), 0u);
}

TEST(Contraction, LibraryRoundsProductAndSumSeparately) {
    // AddWeighted computes target + q * weight for each field, in the plugin's objects.
    volatile double da = kDoubleA, dc = kDoubleC;
    worldnative::Quadric target{dc, dc, dc, dc, dc, dc, dc, dc, dc, dc};
    const worldnative::Quadric q{da, da, da, da, da, da, da, da, da, da};
    worldnative::AddWeighted(target, q, da);
    const double fields[] = {target.aa, target.ab, target.ac, target.bb, target.bc,
                             target.cc, target.ad, target.bd, target.cd, target.dd};
    for (double f : fields) EXPECT_EQ(Bits(f), 0u) << f;
}

}  // namespace
