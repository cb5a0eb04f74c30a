// Shared pieces of the libFuzzer harnesses: turning the fuzzer's bytes into
// values (any float bits, or values from a small range that makes the
// interesting paths likely), failing loudly when a check breaks, and the
// library's arrays placed against an inaccessible page (support/guarded.h),
// so that a read or write past an array faults even where ASan cannot see it
// (masked vector loads and stores).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exports.h"
#include "support/guarded.h"

// A failed check aborts, so libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition, ...)                                                                \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n  ", #condition, __FILE__, __LINE__); \
            std::fprintf(stderr, __VA_ARGS__);                                                    \
            std::fprintf(stderr, "\n");                                                           \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace wnfuzz {

// Any float bit pattern, or a value from a few short ladders that hit the
// comparisons the loops make (0, -0, 1, halves, near 1, NaN, infinities).
inline float AnyFloat(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return std::bit_cast<float>(in.ConsumeIntegral<uint32_t>());
        case 1: {
            static const float special[] = {0.0f,  -0.0f, 1.0f,        0.5f,     0.25f,   -1.0f,    2.0f,
                                            1e-8f, 1e30f, 0.99999994f, 1.0e-45f, 3.4e38f, -3.4e38f, 0.75f};
            const uint32_t bits[] = {0x7FC00000u, 0xFFC00000u, 0x7F800000u, 0xFF800000u, 0x7F800001u};
            const int pick = in.ConsumeIntegralInRange<int>(0, 18);
            return pick < 14 ? special[pick] : std::bit_cast<float>(bits[pick - 14]);
        }
        default:
            return static_cast<float>(in.ConsumeIntegralInRange<int>(-64, 64)) / 16.0f;
    }
}

// A level in [0, 1]: mostly on a grid of 1/64 so that equal and swapped
// levels occur, sometimes any float in [0, 1].
inline float UnitFloat(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return static_cast<float>(in.ConsumeIntegralInRange<int>(0, 64)) / 64.0f;
    return in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f);
}

// Which side of its arrays the guard page lies on: fixed by the input, so
// that a failing input fails again when replayed.
inline wntest::GuardSide GuardSideFor(std::size_t size) {
    return size % 2 == 0 ? wntest::GuardSide::After : wntest::GuardSide::Before;
}

// The library's copy of `values`, against the guard page.
template <class T>
wntest::Guarded<T> Guard(const std::vector<T>& values, std::size_t inputSize) {
    return wntest::Guarded<T>(values, GuardSideFor(inputSize));
}

inline bool SameBits(const void* a, const void* b, std::size_t bytes) {
    return bytes == 0 || std::memcmp(a, b, bytes) == 0;
}

// First element at which two arrays of T differ, or -1.
template <class T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

}  // namespace wnfuzz
