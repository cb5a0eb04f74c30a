// The AVX operations of the fluid loops on WebAssembly: each 256-bit vector is
// two 128-bit halves, each half an operation of emscripten's SSE headers
// (which compile to WebAssembly's 128-bit SIMD with x86's results: min and
// max keep their operand order, compares their ordered or unordered rule). So
// the wavefront and the resting-cell skip run here as they run on x86, on
// eight lanes, with the same bits. Only the operations those loops use, with
// the same names and meanings as x86's; immediates are template arguments, so
// the names that take one are macros. This emscripten has no 256-bit AVX
// header of its own (the tree builds without -mavx), so the names are free.
#pragma once

#include <smmintrin.h>
#include <wasm_simd128.h>

#include <cstdint>

namespace wn::voxel::avx_halves {

struct Ps {
    __m128 lo, hi;
};
struct Pd {
    __m128d lo, hi;
};
struct Si {
    __m128i lo, hi;
};

inline Ps LoadPs(const float* p) {
    return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)};
}
inline void StorePs(float* p, Ps v) {
    _mm_storeu_ps(p, v.lo);
    _mm_storeu_ps(p + 4, v.hi);
}
inline Ps Set1Ps(float v) {
    return {_mm_set1_ps(v), _mm_set1_ps(v)};
}

template <class Op>
inline Ps Each(Ps a, Ps b, Op op) {
    return {op(a.lo, b.lo), op(a.hi, b.hi)};
}
template <class Op>
inline Pd EachPd(Pd a, Pd b, Op op) {
    return {op(a.lo, b.lo), op(a.hi, b.hi)};
}

// b < a ? b : a and a < b ? b : a, lane by lane.
inline __m128 PMin(__m128 a, __m128 b) {
    return reinterpret_cast<__m128>(wasm_f32x4_pmin(reinterpret_cast<v128_t>(a), reinterpret_cast<v128_t>(b)));
}
inline __m128 PMax(__m128 a, __m128 b) {
    return reinterpret_cast<__m128>(wasm_f32x4_pmax(reinterpret_cast<v128_t>(a), reinterpret_cast<v128_t>(b)));
}

// The compare predicates the fluid loops use (x86's numbering).
template <int kPredicate>
inline __m128 Compare(__m128 a, __m128 b) {
    const v128_t x = reinterpret_cast<v128_t>(a), y = reinterpret_cast<v128_t>(b);
    v128_t r;
    if constexpr (kPredicate == 0x1E)  // _CMP_GT_OQ
        r = wasm_f32x4_gt(x, y);
    else if constexpr (kPredicate == 0x1D)  // _CMP_GE_OQ
        r = wasm_f32x4_ge(x, y);
    else if constexpr (kPredicate == 0x11)  // _CMP_LT_OQ
        r = wasm_f32x4_lt(x, y);
    else if constexpr (kPredicate == 0x12)  // _CMP_LE_OQ
        r = wasm_f32x4_le(x, y);
    else if constexpr (kPredicate == 0x16)  // _CMP_NLE_UQ
        r = wasm_v128_not(wasm_f32x4_le(x, y));
    else if constexpr (kPredicate == 0x0C)  // _CMP_NEQ_OQ: ordered and not equal
        r = wasm_v128_or(wasm_f32x4_lt(x, y), wasm_f32x4_gt(x, y));
    else
        static_assert(kPredicate == 0x1E, "predicate not provided");
    return reinterpret_cast<__m128>(r);
}
template <int kPredicate>
inline Ps ComparePs(Ps a, Ps b) {
    return {Compare<kPredicate>(a.lo, b.lo), Compare<kPredicate>(a.hi, b.hi)};
}

template <int kImm>
inline Ps PermutePs(Ps v) {
    return {_mm_shuffle_ps(v.lo, v.lo, kImm), _mm_shuffle_ps(v.hi, v.hi, kImm)};
}
template <int kImm>
inline Ps ShufflePs(Ps a, Ps b) {
    return {_mm_shuffle_ps(a.lo, b.lo, kImm), _mm_shuffle_ps(a.hi, b.hi, kImm)};
}
template <int kImm>
inline Ps BlendPs(Ps a, Ps b) {
    return {_mm_blend_ps(a.lo, b.lo, kImm & 15), _mm_blend_ps(a.hi, b.hi, (kImm >> 4) & 15)};
}
// Each half from a.lo, a.hi, b.lo or b.hi (two bits), or zero (the third).
template <int kSelect>
inline __m128 Half(Ps a, Ps b) {
    if constexpr (kSelect & 8) return _mm_setzero_ps();
    if constexpr ((kSelect & 3) == 0) return a.lo;
    if constexpr ((kSelect & 3) == 1) return a.hi;
    if constexpr ((kSelect & 3) == 2) return b.lo;
    return b.hi;
}
template <int kImm>
inline Ps Permute2f128Ps(Ps a, Ps b) {
    return {Half<kImm & 15>(a, b), Half<(kImm >> 4) & 15>(a, b)};
}

// b where m, else a, for masks whose lanes are all ones or all zeros (those
// of compares): a select without blendv's sign test.
inline Ps SelectPs(Ps m, Ps a, Ps b) {
    const auto half = [](__m128 m, __m128 a, __m128 b) {
        return reinterpret_cast<__m128>(
            wasm_v128_bitselect(reinterpret_cast<v128_t>(b), reinterpret_cast<v128_t>(a), reinterpret_cast<v128_t>(m)));
    };
    return {half(m.lo, a.lo, b.lo), half(m.hi, a.hi, b.hi)};
}

// Lanes whose mask lane is set, one by one: masked-out lanes are not touched.
inline Ps MaskLoadPs(const float* p, Si mask) {
    alignas(16) int32_t m[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(m), mask.lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(m + 4), mask.hi);
    alignas(16) float v[8];
    for (int i = 0; i < 8; ++i) v[i] = m[i] < 0 ? p[i] : 0.0f;
    return LoadPs(v);
}
inline void MaskStorePs(float* p, Si mask, Ps v) {
    alignas(16) int32_t m[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(m), mask.lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(m + 4), mask.hi);
    alignas(16) float x[8];
    StorePs(x, v);
    for (int i = 0; i < 8; ++i)
        if (m[i] < 0) p[i] = x[i];
}

}  // namespace wn::voxel::avx_halves

using __m256 = wn::voxel::avx_halves::Ps;
using __m256d = wn::voxel::avx_halves::Pd;
using __m256i = wn::voxel::avx_halves::Si;

#define _CMP_LT_OQ 0x11
#define _CMP_LE_OQ 0x12
#define _CMP_NEQ_OQ 0x0C
#define _CMP_NLE_UQ 0x16
#define _CMP_GE_OQ 0x1D
#define _CMP_GT_OQ 0x1E

inline __m256 _mm256_loadu_ps(const float* p) {
    return wn::voxel::avx_halves::LoadPs(p);
}
inline void _mm256_storeu_ps(float* p, __m256 v) {
    wn::voxel::avx_halves::StorePs(p, v);
}
inline __m256 _mm256_set1_ps(float v) {
    return wn::voxel::avx_halves::Set1Ps(v);
}
inline __m256 _mm256_setzero_ps() {
    return wn::voxel::avx_halves::Set1Ps(0.0f);
}
inline __m256 _mm256_broadcast_ss(const float* p) {
    return wn::voxel::avx_halves::Set1Ps(*p);
}
inline __m256 _mm256_add_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_add_ps);
}
inline __m256 _mm256_sub_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_sub_ps);
}
inline __m256 _mm256_mul_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_mul_ps);
}
inline __m256 _mm256_div_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_div_ps);
}
// x86's min(a, b) = a < b ? a : b is pmin(b, a), its max(a, b) = a > b ? a : b
// pmax(b, a): one instruction each where emscripten's SSE header takes a
// compare and a select.
inline __m256 _mm256_min_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(b, a, wn::voxel::avx_halves::PMin);
}
inline __m256 _mm256_max_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(b, a, wn::voxel::avx_halves::PMax);
}
inline __m256 _mm256_and_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_and_ps);
}
inline __m256 _mm256_or_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_or_ps);
}
inline __m256 _mm256_andnot_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_andnot_ps);
}
inline __m256 _mm256_unpacklo_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_unpacklo_ps);
}
inline __m256 _mm256_unpackhi_ps(__m256 a, __m256 b) {
    return wn::voxel::avx_halves::Each(a, b, _mm_unpackhi_ps);
}
inline __m256 _mm256_blendv_ps(__m256 a, __m256 b, __m256 m) {
    return {_mm_blendv_ps(a.lo, b.lo, m.lo), _mm_blendv_ps(a.hi, b.hi, m.hi)};
}
inline int _mm256_movemask_ps(__m256 v) {
    return _mm_movemask_ps(v.lo) | _mm_movemask_ps(v.hi) << 4;
}
inline __m256 _mm256_castsi256_ps(__m256i v) {
    return {_mm_castsi128_ps(v.lo), _mm_castsi128_ps(v.hi)};
}
inline __m256i _mm256_set1_epi32(int32_t v) {
    return {_mm_set1_epi32(v), _mm_set1_epi32(v)};
}
inline __m256i _mm256_castsi128_si256(__m128i v) {
    return {v, _mm_setzero_si128()};
}
inline __m128 _mm256_castps256_ps128(__m256 v) {
    return v.lo;
}
inline __m256 _mm256_castps128_ps256(__m128 v) {
    return {v, _mm_setzero_ps()};
}
// Conversions through WebAssembly's own: those of the SSE header, combined
// with their shuffles, are compiled lane by lane.
inline __m256d _mm256_cvtps_pd(__m128 v) {
    const v128_t x = reinterpret_cast<v128_t>(v);
    return {reinterpret_cast<__m128d>(wasm_f64x2_promote_low_f32x4(x)),
            reinterpret_cast<__m128d>(wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(x, x, 1, 1)))};
}
inline __m128 _mm256_cvtpd_ps(__m256d v) {
    return reinterpret_cast<__m128>(wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(reinterpret_cast<v128_t>(v.lo)),
                                                       wasm_f32x4_demote_f64x2_zero(reinterpret_cast<v128_t>(v.hi)), 0,
                                                       2));
}
inline __m256d _mm256_set1_pd(double v) {
    return {_mm_set1_pd(v), _mm_set1_pd(v)};
}
inline __m256d _mm256_mul_pd(__m256d a, __m256d b) {
    return wn::voxel::avx_halves::EachPd(a, b, _mm_mul_pd);
}
inline __m256d _mm256_div_pd(__m256d a, __m256d b) {
    return wn::voxel::avx_halves::EachPd(a, b, _mm_div_pd);
}
inline __m256 _mm256_maskload_ps(const float* p, __m256i mask) {
    return wn::voxel::avx_halves::MaskLoadPs(p, mask);
}
inline void _mm256_maskstore_ps(float* p, __m256i mask, __m256 v) {
    wn::voxel::avx_halves::MaskStorePs(p, mask, v);
}

// Only the upper half (1) is ever asked for.
#define _mm256_extractf128_ps(v, i) ((i) ? (v).hi : (v).lo)
#define _mm256_insertf128_ps(v, x, i) ((i) ? __m256{(v).lo, (x)} : __m256{(x), (v).hi})
#define _mm256_insertf128_si256(v, x, i) ((i) ? __m256i{(v).lo, (x)} : __m256i{(x), (v).hi})
#define _mm256_cmp_ps(a, b, p) (wn::voxel::avx_halves::ComparePs<(p)>((a), (b)))
#define _mm256_permute_ps(v, i) (wn::voxel::avx_halves::PermutePs<(i)>(v))
#define _mm256_shuffle_ps(a, b, i) (wn::voxel::avx_halves::ShufflePs<(i)>((a), (b)))
#define _mm256_blend_ps(a, b, i) (wn::voxel::avx_halves::BlendPs<(i)>((a), (b)))
#define _mm256_permute2f128_ps(a, b, i) (wn::voxel::avx_halves::Permute2f128Ps<(i)>((a), (b)))
#define _mm_permute_ps(v, i) _mm_shuffle_ps((v), (v), (i))
