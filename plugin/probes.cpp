// The four interop probes: trivial functions the game uses to check that the
// library is loaded and that values and arrays cross the boundary intact.
#include <algorithm>

#if defined(__x86_64__) || defined(_M_X64)
#    include <immintrin.h>
#    define WN_PROBES_SSE 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#    include <arm_neon.h>
#    define WN_PROBES_NEON 1
#endif

#include "exports.h"

extern "C" {

WN_API float GetTestValue(void) {
    return 123.456f;  // bit pattern 0x42F6E979
}

WN_API int32_t CountNonZero(const uint8_t* bytes, int32_t count) {
    int32_t nonZero = 0;
    int32_t i = 0;
    // 16 bytes at a time: per-lane byte counters, summed before they can wrap
    // (at most 255 blocks per round). Other processors count byte by byte in
    // the tail loop, which is also the reference every block path must match.
#if defined(WN_PROBES_SSE)
    const __m128i zero = _mm_setzero_si128();
    while (count - i >= 16) {
        const int32_t blocks = std::min((count - i) / 16, 255);
        __m128i zeros = _mm_setzero_si128();
        for (int32_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            zeros = _mm_sub_epi8(zeros, _mm_cmpeq_epi8(v, zero));
        }
        const __m128i sums = _mm_sad_epu8(zeros, zero);
        const int32_t zeroCount = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        nonZero += blocks * 16 - zeroCount;
    }
#elif defined(WN_PROBES_NEON)
    while (count - i >= 16) {
        const int32_t blocks = std::min((count - i) / 16, 255);
        uint8x16_t nonZeros = vdupq_n_u8(0);
        for (int32_t b = 0; b < blocks; ++b, i += 16) {
            const uint8x16_t v = vld1q_u8(bytes + i);
            nonZeros = vsubq_u8(nonZeros, vtstq_u8(v, v));  // all-ones lanes count as -1
        }
        nonZero += static_cast<int32_t>(vaddlvq_u8(nonZeros));
    }
#endif
    for (; i < count; ++i) nonZero += bytes[i] != 0;
    return nonZero;
}

WN_API float SumVector3s(const Vector3* vectors, int32_t count) {
    // Strictly sequential float32 additions: unrolling only saves loop overhead,
    // the rounding order is that of the plain loop.
    float sum = 0.0f;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        sum += (vectors[i].x + vectors[i].y) + vectors[i].z;
        sum += (vectors[i + 1].x + vectors[i + 1].y) + vectors[i + 1].z;
        sum += (vectors[i + 2].x + vectors[i + 2].y) + vectors[i + 2].z;
        sum += (vectors[i + 3].x + vectors[i + 3].y) + vectors[i + 3].z;
    }
    for (; i < count; ++i) sum += (vectors[i].x + vectors[i].y) + vectors[i].z;
    return sum;
}

WN_API void DoubleFloats(float* values, int32_t count) {
    int32_t i = 0;
    // Blocks of 16 as four 4-lane additions; v + v rounds like the scalar tail
    // on either processor (no flush-to-zero, NaNs pass through quieted).
#if defined(WN_PROBES_SSE)
    for (; i + 16 <= count; i += 16) {
        __m128 a = _mm_loadu_ps(values + i);
        __m128 b = _mm_loadu_ps(values + i + 4);
        __m128 c = _mm_loadu_ps(values + i + 8);
        __m128 d = _mm_loadu_ps(values + i + 12);
        _mm_storeu_ps(values + i, _mm_add_ps(a, a));
        _mm_storeu_ps(values + i + 4, _mm_add_ps(b, b));
        _mm_storeu_ps(values + i + 8, _mm_add_ps(c, c));
        _mm_storeu_ps(values + i + 12, _mm_add_ps(d, d));
    }
#elif defined(WN_PROBES_NEON)
    for (; i + 16 <= count; i += 16) {
        const float32x4_t a = vld1q_f32(values + i);
        const float32x4_t b = vld1q_f32(values + i + 4);
        const float32x4_t c = vld1q_f32(values + i + 8);
        const float32x4_t d = vld1q_f32(values + i + 12);
        vst1q_f32(values + i, vaddq_f32(a, a));
        vst1q_f32(values + i + 4, vaddq_f32(b, b));
        vst1q_f32(values + i + 8, vaddq_f32(c, c));
        vst1q_f32(values + i + 12, vaddq_f32(d, d));
    }
#endif
    for (; i < count; ++i) values[i] = values[i] + values[i];
}

}  // extern "C"
