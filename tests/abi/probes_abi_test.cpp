// The probes through the library bound by name: values, byte arrays, record
// arrays and in-place float arrays must cross the boundary intact.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/bits.h"
#include "support/library.h"

namespace {

using wntest::Bits;

TEST(ProbesAbi, GetTestValueBitPattern) {
    WN_BIND(GetTestValue);
    EXPECT_EQ(Bits(GetTestValue()), 0x42F6E979u);
    EXPECT_EQ(Bits(GetTestValue()), 0x42F6E979u);
}

TEST(ProbesAbi, CountNonZero) {
    WN_BIND(CountNonZero);
    const uint8_t bytes[] = {0, 1, 0, 255, 7};
    EXPECT_EQ(CountNonZero(bytes, 5), 3);
    EXPECT_EQ(CountNonZero(bytes, 2), 1);
    EXPECT_EQ(CountNonZero(nullptr, 0), 0);
    EXPECT_EQ(CountNonZero(nullptr, -1), 0);
}

TEST(ProbesAbi, SumVector3s) {
    WN_BIND(SumVector3s);
    const Vector3 one[] = {{1, 2, 3}};
    EXPECT_EQ(Bits(SumVector3s(one, 1)), Bits(6.0f));
    const Vector3 big[] = {{100000000.0f, 4, 4}};
    EXPECT_EQ(Bits(SumVector3s(big, 1)), Bits(100000000.0f));
    const Vector3 three[] = {{100000000.0f, 0, 0}, {4, 0, 0}, {4, 0, 0}};
    EXPECT_EQ(Bits(SumVector3s(three, 3)), Bits(100000000.0f));
    const Vector3 negZero[] = {{-0.0f, -0.0f, -0.0f}};
    EXPECT_EQ(Bits(SumVector3s(negZero, 1)), 0u);
    EXPECT_EQ(Bits(SumVector3s(nullptr, 0)), 0u);
    // Seven records: one unrolled block and a tail of three.
    std::vector<Vector3> seven;
    float expected = 0.0f;
    for (int i = 0; i < 7; ++i) {
        seven.push_back({0.1f * i, 1e7f / (i + 1), -0.3f * i});
        expected = expected + ((seven.back().x + seven.back().y) + seven.back().z);
    }
    EXPECT_EQ(Bits(SumVector3s(seven.data(), 7)), Bits(expected));
}

TEST(ProbesAbi, DoubleFloatsInPlace) {
    WN_BIND(DoubleFloats);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float values[] = {1.5f, -0.0f, 3.0e38f, nan};
    DoubleFloats(values, 4);
    EXPECT_EQ(Bits(values[0]), Bits(3.0f));
    EXPECT_EQ(Bits(values[1]), Bits(-0.0f));
    EXPECT_EQ(Bits(values[2]), Bits(std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(std::isnan(values[3]));

    std::vector<float> v(18);
    for (int i = 0; i < 18; ++i) v[i] = static_cast<float>(i) + 0.5f;
    DoubleFloats(v.data(), 17);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(v[i], 2.0f * (static_cast<float>(i) + 0.5f)) << i;
    EXPECT_EQ(v[17], 17.5f);
    DoubleFloats(nullptr, 0);
}

}  // namespace
