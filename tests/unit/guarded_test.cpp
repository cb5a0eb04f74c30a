// The guarded arrays themselves: touching one element past either end faults,
// on this tree's system (mmap, or VirtualAlloc under Wine); a masked vector
// load faults only when a lane it uses lies past the end; and a write into
// the slack on the unguarded side shows.
#include "support/guarded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#    include <immintrin.h>
#endif

namespace {

using wntest::Guarded;
using wntest::GuardSide;

TEST(GuardedArrays, HoldTheirElementsAndNothingElse) {
    for (const GuardSide side : wntest::kGuardSides) {
        for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1024}, size_t{1025}, size_t{5000}}) {
            std::vector<int32_t> values(count);
            for (size_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(i * 7 + 1);
            Guarded<int32_t> a(values, side);
            ASSERT_EQ(a.size(), count);
            EXPECT_EQ(a.ToVector(), values);
            EXPECT_TRUE(a.SlackIntact());
            const uintptr_t end = reinterpret_cast<uintptr_t>(a.data() + count);
            const uintptr_t start = reinterpret_cast<uintptr_t>(a.data());
            // Flush against the guard page on its side: a page boundary.
            EXPECT_EQ((side == GuardSide::After ? end : start) % 4096, 0u) << count;
        }
    }
    // A write past the unguarded end stays in the slack, where it shows.
    Guarded<int32_t> before(5, GuardSide::Before);
    before.data()[5] = 1;
    EXPECT_FALSE(before.SlackIntact());
    Guarded<int32_t> after(5, GuardSide::After);
    after.data()[-1] = 1;
    EXPECT_FALSE(after.SlackIntact());
}

#if GTEST_HAS_DEATH_TEST
// Under Wine an unhandled fault starts the debugger, which prints pages and
// takes seconds; the dying child ends quietly instead.
void DieQuietly() {
#    if defined(_WIN32)
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
#    endif
}

void ReadAt(const int32_t* p, ptrdiff_t i) {
    DieQuietly();
    const volatile int32_t value = static_cast<const volatile int32_t*>(p)[i];
    (void)value;
}

TEST(GuardedArraysDeathTest, TouchingPastEitherEndFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Guarded<int32_t> after(5, GuardSide::After), before(5, GuardSide::Before);
    ReadAt(after.data(), 4);
    ReadAt(before.data(), 0);
    EXPECT_DEATH(ReadAt(after.data(), 5), "");
    EXPECT_DEATH(ReadAt(before.data(), -1), "");
    const Guarded<int32_t> empty(0, GuardSide::After);
    EXPECT_DEATH(ReadAt(empty.data(), 0), "");
}

#    if defined(__x86_64__) || defined(_M_X64)
// Lanes from `first` on: all ones, the lanes before zero.
float MaskedSum(const float* p, int first) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i lo = _mm_cmpgt_epi32(_mm256_castsi256_si128(lanes), _mm_set1_epi32(first - 1));
    const __m128i hi = _mm_cmpgt_epi32(_mm256_extractf128_si256(lanes, 1), _mm_set1_epi32(first - 1));
    const __m256 v = _mm256_maskload_ps(p, _mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
    alignas(32) float out[8];
    _mm256_store_ps(out, v);
    float sum = 0.0f;
    for (float f : out) sum += f;
    return sum;
}

// Eight lanes from three elements before the array: only the lanes in use
// decide whether the load faults.
TEST(GuardedArraysDeathTest, MaskedLoadsFaultOnlyOnTheLanesTheyUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Guarded<float> before(std::vector<float>(5, 1.0f), GuardSide::Before);
    EXPECT_EQ(MaskedSum(before.data() - 3, 3), 5.0f);
    // Kept, or the unused load would be dropped.
    EXPECT_DEATH(
        {
            DieQuietly();
            volatile float sum = MaskedSum(before.data() - 3, 2);
            (void)sum;
        },
        "");
}
#    endif
#endif

}  // namespace
