#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exports.h"
#include "support/bits.h"
#include "support/guarded.h"

namespace {

using wntest::Bits;

TEST(GetTestValue, IsTheFloatNearest123_456) {
    EXPECT_EQ(Bits(GetTestValue()), 0x42F6E979u);
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(GetTestValue()));
    EXPECT_STREQ(text, "123.456001");
}

TEST(CountNonZero, CountsEveryNonZeroByteOnceAndReadsOnlyCount) {
    const uint8_t bytes[] = {0, 1, 0, 255, 7};
    EXPECT_EQ(CountNonZero(bytes, 5), 3);
    EXPECT_EQ(CountNonZero(bytes, 2), 1);
    EXPECT_EQ(CountNonZero(nullptr, 0), 0);
    EXPECT_EQ(CountNonZero(nullptr, -5), 0);
}

TEST(CountNonZero, BlockedCountMatchesPlainLoopAtEveryLength) {
    // Long enough for the per-lane counters to need more than one round
    // (255 blocks of 16), with every tail length.
    std::mt19937 rng(3);
    std::vector<uint8_t> bytes(16 * 600 + 15);
    for (uint8_t& b : bytes) b = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
    const std::vector<uint8_t> allSet(16 * 600, 0x80);
    EXPECT_EQ(CountNonZero(allSet.data(), static_cast<int32_t>(allSet.size())), 16 * 600);
    for (int n : {1, 15, 16, 17, 255 * 16, 255 * 16 + 1, 256 * 16 + 3, 16 * 600 + 15}) {
        int32_t expected = 0;
        for (int i = 0; i < n; ++i) expected += bytes[i] != 0;
        EXPECT_EQ(CountNonZero(bytes.data(), n), expected) << "count " << n;
    }
}

// The plain loop the unrolled one must match bit for bit.
float ReferenceSum(const std::vector<Vector3>& v) {
    float s = 0.0f;
    for (const Vector3& r : v) {
        const float t = (r.x + r.y) + r.z;
        s = s + t;
    }
    return s;
}

TEST(SumVector3s, RoundsInRecordOrder) {
    struct Case {
        std::vector<Vector3> records;
        float expected;
    } cases[] = {
        {{{1, 2, 3}}, 6.0f},
        {{{100000000.0f, 4, 4}}, 100000000.0f},  // (y + z) first would give 100000008
        {{{100000000.0f, 0, 0}, {4, 0, 0}, {4, 0, 0}}, 100000000.0f},
        {{{-0.0f, -0.0f, -0.0f}}, 0.0f},  // the running sum starts at +0.0
    };
    for (const Case& c : cases) {
        const float got = SumVector3s(c.records.data(), static_cast<int32_t>(c.records.size()));
        EXPECT_EQ(Bits(got), Bits(c.expected)) << got;
    }
    EXPECT_EQ(Bits(SumVector3s(nullptr, 0)), 0u);
    EXPECT_EQ(Bits(SumVector3s(nullptr, -1)), 0u);
}

TEST(SumVector3s, UnrolledLoopMatchesPlainLoopForEveryTailLength) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1e6f, 1e6f);
    for (int n = 0; n <= 67; ++n) {
        std::vector<Vector3> v(n);
        for (Vector3& r : v) r = {value(rng), value(rng) * 1e-3f, value(rng) * 1e3f};
        EXPECT_EQ(Bits(SumVector3s(v.data(), n)), Bits(ReferenceSum(v))) << "count " << n;
    }
}

TEST(DoubleFloats, DoublesEachValueInPlace) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float values[] = {1.5f, -0.0f, 3.0e38f, nan, -3.0e38f, inf};
    DoubleFloats(values, 6);
    EXPECT_EQ(Bits(values[0]), Bits(3.0f));
    EXPECT_EQ(Bits(values[1]), Bits(-0.0f));
    EXPECT_EQ(Bits(values[2]), Bits(inf));
    EXPECT_TRUE(std::isnan(values[3]));
    EXPECT_EQ(Bits(values[4]), Bits(-inf));
    EXPECT_EQ(Bits(values[5]), Bits(inf));
    DoubleFloats(nullptr, 0);
    DoubleFloats(nullptr, -3);
}

TEST(DoubleFloats, BlocksAndTailCoverExactlyCountUnalignedValues) {
    for (int count : {0, 1, 15, 16, 17, 31, 32, 33, 100}) {
        // Offset by one float so the blocks start unaligned; a sentinel follows.
        std::vector<float> storage(count + 2, 0.0f);
        float* values = storage.data() + 1;
        for (int i = 0; i < count + 1; ++i) values[i] = 0.25f * static_cast<float>(i) - 3.0f;
        std::vector<float> expected(values, values + count + 1);
        for (int i = 0; i < count; ++i) expected[i] = expected[i] + expected[i];
        DoubleFloats(values, count);
        EXPECT_EQ(std::memcmp(values, expected.data(), sizeof(float) * (count + 1)), 0) << "count " << count;
        EXPECT_EQ(storage[0], 0.0f);
    }
}

TEST(DoubleFloats, BlocksMatchScalarAdditionOnEveryKindOfValue) {
    // Exponent fields 0 (zeros, subnormals), 255 (infinities, NaNs with any
    // payload, signalling ones too), 254 (doubling overflows) and 127, with
    // random signs and mantissas: a vector unit that flushed subnormals or
    // returned a default NaN would show.
    std::mt19937 rng(11);
    const uint32_t exponents[] = {0, 255, 254, 127};
    for (int count : {16, 64, 16 * 64 + 9}) {
        std::vector<float> values(count), expected(count);
        for (int i = 0; i < count; ++i) {
            const uint32_t bits = (static_cast<uint32_t>(rng()) & 0x807FFFFFu) | exponents[rng() % 4] << 23;
            values[i] = std::bit_cast<float>(bits);
            expected[i] = values[i] + values[i];
        }
        DoubleFloats(values.data(), count);
        EXPECT_EQ(std::memcmp(values.data(), expected.data(), sizeof(float) * count), 0) << "count " << count;
    }
}

// The three array probes at every length around their blocks, the array flush
// against an inaccessible page after its end and before its start: an access
// outside the count faults (or, on the unguarded side, a write spoils the slack).
TEST(Probes, TouchOnlyTheirCountAgainstAGuardPage) {
    std::mt19937 rng(13);
    for (const wntest::GuardSide side : wntest::kGuardSides) {
        for (int n = 0; n <= 70; ++n) {
            SCOPED_TRACE(std::string(wntest::GuardSideName(side)) + ", count " + std::to_string(n));
            std::vector<uint8_t> bytes(n);
            for (uint8_t& b : bytes) b = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
            int32_t nonZero = 0;
            for (const uint8_t b : bytes) nonZero += b != 0;
            const wntest::Guarded<uint8_t> guardedBytes(bytes, side);
            EXPECT_EQ(CountNonZero(guardedBytes.data(), n), nonZero);

            std::vector<Vector3> records(n);
            for (Vector3& r : records) r = {static_cast<float>(rng() % 1000), 0.5f, -static_cast<float>(rng() % 7)};
            const wntest::Guarded<Vector3> guardedRecords(records, side);
            EXPECT_EQ(Bits(SumVector3s(guardedRecords.data(), n)), Bits(ReferenceSum(records)));

            std::vector<float> values(n);
            for (float& v : values) v = static_cast<float>(rng() % 4096) * 0.125f - 17.0f;
            wntest::Guarded<float> guardedValues(values, side);
            DoubleFloats(guardedValues.data(), n);
            for (float& v : values) v = v + v;
            EXPECT_TRUE(wntest::SameBytes(guardedValues.ToVector(), values));
            EXPECT_TRUE(guardedValues.SlackIntact());
        }
    }
}

}  // namespace
