// AVX-512 path of the fluid step: the wavefront with sixteen rows a step. This
// file is built with AVX-512 (F + BW + VL) and runs only after the runtime
// check in cpu_paths.cpp.
// GCC 12's AVX-512 headers build their "undefined" pass-through operands in a
// way its own -W(maybe-)uninitialized reports.
#if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#    pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "voxel/cpu_paths.h"

#if WN_VOXEL_X86
#    include <cstring>

#    include "voxel/fluid_sweep.h"

namespace wn::voxel {
namespace {

// Sixteen rows a step in one register; lane masks are mask registers.
struct Avx512Lanes {
    static constexpr int kWidth = 16;
    using F = __m512;
    using M = __mmask16;
    // The open directions of one step: mask d holds the lanes open toward d.
    struct O {
        M m[6];
    };

    static F Set1(float v) { return _mm512_set1_ps(v); }
    static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    static F Max(F a, F b) { return _mm512_max_ps(a, b); }
    static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm512_div_ps(a, b); }
    // b < a ? b : a, lane by lane, as vminps returns its second operand
    // unless the first is smaller.
    static F Min(F a, F b) { return _mm512_min_ps(b, a); }
    static M Greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M LessEqual(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    static M NoLanes() { return 0; }
    static M AndNot(M a, M b) { return static_cast<M>(~a & b); }  // b and not a
    static M Or(M a, M b) { return static_cast<M>(a | b); }
    static bool Any(M m) { return m != 0; }
    static int Count(M m) { return __builtin_popcount(m); }
    static bool AnyWet(F v) { return _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_NLE_UQ) != 0; }
    static F Load(const float* from) { return _mm512_loadu_ps(from); }
    static void Store(float* to, F v) { _mm512_storeu_ps(to, v); }
    static F Select(M m, F a, F b) { return _mm512_mask_blend_ps(m, a, b); }
    // A block's open directions: m[d][i] holds step i's lanes open toward d,
    // so that each direction's four steps a register go to memory at once.
    struct OpenBlock {
        M m[6][kBlock];
    };
    static O OpenAt(const OpenBlock& open, int i) {
        return {{open.m[0][i], open.m[1][i], open.m[2][i], open.m[3][i], 0, open.m[5][i]}};
    }
    static M On(O open, int d) { return open.m[d]; }
    // a where direction d is open and a is not below 0 (NaN included), else
    // +0: max(+0, a) is a unless +0 is greater, so -0 and NaN stay.
    static F Amount(F a, O open, int d) { return _mm512_maskz_max_ps(open.m[d], _mm512_setzero_ps(), a); }
    // a * scale * L where m, else a: the same two products, masked.
    static F ScaleWhere(M m, F a, F scale, F L) {
        const F scaled = _mm512_mask_mul_ps(a, m, a, scale);
        return _mm512_mask_mul_ps(scaled, m, scaled, L);
    }
    // Lanes above 0 and below `below`.
    static M Tiny(F v, F below) {
        return _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ), v, below, _CMP_LT_OQ);
    }
    // The lanes in double precision, as two halves of eight.
    struct Wide {
        __m512d lo, hi;
    };
    static Wide Widen(F v) {
        const __m256 hi = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
        return {_mm512_cvtps_pd(_mm512_castps512_ps256(v)), _mm512_cvtps_pd(hi)};
    }
    static F Narrow(Wide v) {
        return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(_mm512_cvtpd_ps(v.lo))),
                                                   _mm256_castps_pd(_mm512_cvtpd_ps(v.hi)), 1));
    }
    // a * b in double precision, rounded to float.
    static F MulNarrow(F a, Wide b) {
        const Wide x = Widen(a);
        return Narrow({_mm512_mul_pd(x.lo, b.lo), _mm512_mul_pd(x.hi, b.hi)});
    }
    static F MulWide(F a, F b) { return MulNarrow(a, Widen(b)); }
    // 1 / v in double precision.
    static Wide Reciprocal(F v) {
        const Wide x = Widen(v);
        return {_mm512_div_pd(_mm512_set1_pd(1.0), x.lo), _mm512_div_pd(_mm512_set1_pd(1.0), x.hi)};
    }
    // Clamp(v - a) or Clamp(v + a) where m, else v: the difference or sum on
    // those lanes (a is positive there, so r is never -0), then max(r, +0),
    // which makes NaN and negatives +0, then min(r, 1) as Clamp does.
    static F ClampWhere(M m, F r) {
        r = _mm512_mask_max_ps(r, m, r, _mm512_setzero_ps());
        return _mm512_mask_min_ps(r, m, r, _mm512_set1_ps(1.0f));
    }
    static F TakeWhere(M m, F v, F a) { return ClampWhere(m, _mm512_mask_sub_ps(v, m, v, a)); }
    static F GiveWhere(M m, F v, F a) { return ClampWhere(m, _mm512_mask_add_ps(v, m, v, a)); }
    // The takes without clamps (see WaveStep): v - a where a moves, then
    // max(v, +0) where anything moved; v is still L where nothing did.
    static F TakeMoved(M m, F v, F a) { return _mm512_mask_sub_ps(v, m, v, a); }
    static F EndTakes(M any, F, F v) { return _mm512_mask_max_ps(v, any, v, _mm512_setzero_ps()); }
    // Lane k takes lane k - 1 of v; lane 0 takes *first.
    static F ShiftUp(F v, const float* first) {
        return _mm512_castsi512_ps(
            _mm512_alignr_epi32(_mm512_castps_si512(v), _mm512_castps_si512(_mm512_set1_ps(*first)), 15));
    }
    static float Top(F v) {
        return _mm_cvtss_f32(_mm_permute_ps(_mm512_extractf32x4_ps(v, 3), _MM_SHUFFLE(3, 3, 3, 3)));
    }
    // Lanes k and k + 8 side by side in one register, then both eight-lane
    // transposes at once.
    static void ToSteps(__m256 (&pieces)[kWidth], F (&steps)[kBlock]) {
        for (int k = 0; k < 8; ++k)
            steps[k] = _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(pieces[k])),
                                                           _mm256_castps_pd(pieces[k + 8]), 1));
        TransposeHalves(steps);
    }
    // Steps back to lane pieces, each handed to put(k, piece of lane k)
    // straight from the halves of the transposed registers (steps is
    // transposed in place).
    template <class Put>
    __attribute__((always_inline)) static void PutPieces(F (&steps)[kBlock], Put&& put) {
        TransposeHalves(steps);
#    pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            put(k, _mm512_castps512_ps256(steps[k]));
            put(k + 8, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(steps[k]), 1)));
        }
    }
    // Transpose8 on each 256-bit half of eight registers.
    static void TransposeHalves(F (&m)[8]) {
        F t[8], u[8];
#    pragma GCC unroll 8
        for (int k = 0; k < 8; k += 2) {
            t[k] = _mm512_unpacklo_ps(m[k], m[k + 1]);
            t[k + 1] = _mm512_unpackhi_ps(m[k], m[k + 1]);
        }
#    pragma GCC unroll 8
        for (int k = 0; k < 8; k += 4) {
            u[k] = _mm512_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
            u[k + 1] = _mm512_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
            u[k + 2] = _mm512_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
            u[k + 3] = _mm512_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        // Within each half: the low 128 bits of u[k] and u[k + 4], or the high.
        const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
        const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
#    pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) {
            m[k] = _mm512_permutex2var_ps(u[k], low, u[k + 4]);
            m[k + 4] = _mm512_permutex2var_ps(u[k], high, u[k + 4]);
        }
    }
    static void OpenSteps(const __m128i (&bytes)[kWidth], OpenBlock& open) {
        __m128i lo[4], hi[4];
        TransposeBytes8(bytes, lo);
        TransposeBytes8(bytes + 8, hi);
        // Four steps of sixteen bytes to a register, then each direction's
        // bit of 64 bytes at once: sixteen mask bits a step.
        __m512i four[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i s0 = _mm_unpacklo_epi64(lo[2 * h], hi[2 * h]), s1 = _mm_unpackhi_epi64(lo[2 * h], hi[2 * h]);
            const __m128i s2 = _mm_unpacklo_epi64(lo[2 * h + 1], hi[2 * h + 1]);
            const __m128i s3 = _mm_unpackhi_epi64(lo[2 * h + 1], hi[2 * h + 1]);
            const __m256i s01 = _mm256_inserti128_si256(_mm256_castsi128_si256(s0), s1, 1);
            const __m256i s23 = _mm256_inserti128_si256(_mm256_castsi128_si256(s2), s3, 1);
            four[h] = _mm512_inserti64x4(_mm512_castsi256_si512(s01), s23, 1);
        }
#    pragma GCC unroll 6
        for (int d = 0; d < 6; ++d) {
            if (d == 4) continue;
            const __m512i bit = _mm512_set1_epi8(static_cast<char>(1 << d));
            const uint64_t first = _mm512_test_epi8_mask(four[0], bit), second = _mm512_test_epi8_mask(four[1], bit);
            std::memcpy(&open.m[d][0], &first, sizeof first);
            std::memcpy(&open.m[d][4], &second, sizeof second);
        }
    }
};

}  // namespace

void StepFluidAvx512(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate, FluidSchedule schedule) {
    Sweep s;
    if (MakeSweep(s, flags, levels, dims, extent, rate)) StepFluidWave<Avx512Lanes>(s, dims, extent, schedule);
}

}  // namespace wn::voxel
#endif
