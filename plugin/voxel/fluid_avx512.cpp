// AVX-512 path of the fluid step: the wavefront with sixteen rows a step. This
// file is built with AVX-512 (F + BW + VL) and runs only after the runtime
// check in cpu_paths.cpp.
// GCC 12's AVX-512 headers build their "undefined" pass-through operands in a
// way its own -W(maybe-)uninitialized reports.
#if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#    pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "voxel/fluid_sweep.h"

#if WN_VOXEL_X86
namespace wn::voxel {
namespace {

// Sixteen rows a step in one register; lane masks are mask registers.
struct Avx512Lanes {
    static constexpr int kWidth = 16;
    using F = __m512;
    using M = __mmask16;
    using O = __m512i;

    static F Set1(float v) { return _mm512_set1_ps(v); }
    static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm512_div_ps(a, b); }
    // b < a ? b : a, lane by lane, as vminps returns its second operand
    // unless the first is smaller.
    static F Min(F a, F b) { return _mm512_min_ps(b, a); }
    static M Greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M LessEqual(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
    static M NotLess(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NLT_UQ); }
    static M NoLanes() { return 0; }
    static M And(M a, M b) { return static_cast<M>(a & b); }
    static M AndNot(M a, M b) { return static_cast<M>(~a & b); }  // b and not a
    static M Or(M a, M b) { return static_cast<M>(a | b); }
    static bool Any(M m) { return m != 0; }
    static int Count(M m) { return __builtin_popcount(m); }
    static bool AnyWet(F v) { return _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_NLE_UQ) != 0; }
    static void Store(float* to, F v) { _mm512_storeu_ps(to, v); }
    static F Keep(F v, M m) { return _mm512_maskz_mov_ps(m, v); }
    static F Select(M m, F a, F b) { return _mm512_mask_blend_ps(m, a, b); }
    // v >= 0 keeps v (-0 stays -0), NaN and negatives become +0; then the
    // scalar Clamp's r < 1 ? r : 1.
    static F Clamp(F v) {
        const F kept = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GE_OQ), v);
        return _mm512_min_ps(kept, _mm512_set1_ps(1.0f));
    }
    static M On(O open, int d) { return _mm512_test_epi32_mask(open, _mm512_set1_epi32(1 << d)); }
    // Lane k takes lane k - 1 of v; lane 0 takes *first.
    static F ShiftUp(F v, const float* first) {
        return _mm512_castsi512_ps(
            _mm512_alignr_epi32(_mm512_castps_si512(v), _mm512_castps_si512(_mm512_set1_ps(*first)), 15));
    }
    static float Top(F v) {
        return _mm_cvtss_f32(_mm_permute_ps(_mm512_extractf32x4_ps(v, 3), _MM_SHUFFLE(3, 3, 3, 3)));
    }
    // Lanes 0-7 and 8-15 each through an eight-lane transpose, then side by side.
    static void ToSteps(__m256 (&pieces)[kWidth], F (&steps)[kBlock]) {
        __m256(&lo)[8] = *reinterpret_cast<__m256(*)[8]>(&pieces[0]);
        __m256(&hi)[8] = *reinterpret_cast<__m256(*)[8]>(&pieces[8]);
        Transpose8(lo);
        Transpose8(hi);
        for (int i = 0; i < kBlock; ++i)
            steps[i] = _mm512_castpd_ps(
                _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo[i])), _mm256_castps_pd(hi[i]), 1));
    }
    static void FromSteps(F (&steps)[kBlock], __m256 (&pieces)[kWidth]) {
        for (int i = 0; i < kBlock; ++i) {
            pieces[i] = _mm512_castps512_ps256(steps[i]);
            pieces[8 + i] = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(steps[i]), 1));
        }
        Transpose8(*reinterpret_cast<__m256(*)[8]>(&pieces[0]));
        Transpose8(*reinterpret_cast<__m256(*)[8]>(&pieces[8]));
    }
    static void OpenSteps(const __m128i (&bytes)[kWidth], O (&open)[kBlock]) {
        __m128i lo[4], hi[4];
        TransposeBytes8(bytes, lo);
        TransposeBytes8(bytes + 8, hi);
#    pragma GCC unroll 8
        for (int i = 0; i < kBlock; ++i) {
            const __m128i both =
                i & 1 ? _mm_unpackhi_epi64(lo[i / 2], hi[i / 2]) : _mm_unpacklo_epi64(lo[i / 2], hi[i / 2]);
            open[i] = _mm512_cvtepu8_epi32(both);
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
