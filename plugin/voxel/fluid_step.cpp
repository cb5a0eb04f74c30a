// One step of the cellular fluid: a single in-place sweep that moves fluid from
// each taking-part cell into its neighbours. The portable path steps every
// cell in order; the AVX path runs the resting-cell skip and the wavefront of
// eight rows (fluid_sweep.h), the AVX-512 path the same with sixteen rows
// (fluid_avx512.cpp).
#include "voxel/fluid_sweep.h"

namespace wn::voxel {
namespace {

void StepFluidPortable(const Sweep& s, Int3 dims, Int3 extent) {
    for (int32_t x = 0; x < extent.x; ++x)
        for (int32_t y = 0; y < extent.y; ++y) {
            const unsigned rowIn = RowInBox(x, y, extent);
            const ptrdiff_t row = RowStart(dims, x, y);
            for (int32_t z = 0; z < extent.z; ++z) StepCell(s, row + z, InBox(rowIn, z, extent.z));
        }
}

#if WN_VOXEL_X86
// Eight rows a step in AVX registers. Lane masks are float vectors of all-ones
// lanes; the open bits of a lane sit in the exponent field, so that a set bit
// tests nonzero as a normal float (the test holds under DAZ).
struct AvxLanes {
    static constexpr int kWidth = 8;
    using F = __m256;
    using M = __m256;
    using O = __m256;
    static constexpr int kOpenShift = 23;

    static F Set1(float v) { return _mm256_set1_ps(v); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    // b < a ? b : a, lane by lane: vminps returns its second operand unless
    // the first is smaller, NaNs included.
    static F Min(F a, F b) { return _mm256_min_ps(b, a); }
    static M Greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M LessEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M NotLess(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NLT_UQ); }
    static M NoLanes() { return _mm256_setzero_ps(); }
    static M And(M a, M b) { return _mm256_and_ps(a, b); }
    static M AndNot(M a, M b) { return _mm256_andnot_ps(a, b); }  // b and not a
    static M Or(M a, M b) { return _mm256_or_ps(a, b); }
    static bool Any(M m) { return _mm256_movemask_ps(m) != 0; }
    static int Count(M m) { return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(m))); }
    static bool AnyWet(F v) { return _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NLE_UQ)) != 0; }
    static void Store(float* to, F v) { _mm256_storeu_ps(to, v); }
    static F Keep(F v, M m) { return _mm256_and_ps(v, m); }
    // b where m, else a. In assembly: GCC folds the blendv intrinsic into a
    // per-lane sign test, which AVX without AVX2 can only do element by element.
    static F Select(M m, F a, F b) {
        F r;
        __asm__("vblendvps %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(m));
        return r;
    }
    // v >= 0 keeps v (-0 stays -0), NaN and negatives become +0; then the
    // scalar Clamp's r < 1 ? r : 1.
    static F Clamp(F v) {
        const F kept = _mm256_and_ps(v, _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ));
        return _mm256_min_ps(kept, _mm256_set1_ps(1.0f));
    }
    static M On(O open, int d) {
        const F bit = _mm256_castsi256_ps(_mm256_set1_epi32(1 << (kOpenShift + d)));
        return _mm256_cmp_ps(_mm256_and_ps(open, bit), _mm256_setzero_ps(), _CMP_NEQ_OQ);
    }
    // Lane k takes lane k - 1 of v; lane 0 takes *first.
    static F ShiftUp(F v, const float* first) {
        const F rotated = _mm256_permute_ps(v, _MM_SHUFFLE(2, 1, 0, 3));  // v3 v0 v1 v2 | v7 v4 v5 v6
        const F carried = _mm256_permute2f128_ps(rotated, rotated, 0x08);  // 0 0 0 0 | v3 v0 v1 v2
        return _mm256_blend_ps(_mm256_blend_ps(rotated, carried, 0x10), _mm256_broadcast_ss(first), 0x01);
    }
    static float Top(F v) {
        return _mm_cvtss_f32(_mm_permute_ps(_mm256_extractf128_ps(v, 1), _MM_SHUFFLE(3, 3, 3, 3)));
    }
    static void ToSteps(__m256 (&pieces)[kWidth], F (&steps)[kBlock]) {
        Transpose8(pieces);
        for (int i = 0; i < kBlock; ++i) steps[i] = pieces[i];
    }
    static void FromSteps(F (&steps)[kBlock], __m256 (&pieces)[kWidth]) {
        for (int i = 0; i < kBlock; ++i) pieces[i] = steps[i];
        Transpose8(pieces);
    }
    // Eight bytes a lane, transposed to a byte per lane for each step,
    // widened and shifted into the exponent field.
    static void OpenSteps(const __m128i (&bytes)[kWidth], O (&open)[kBlock]) {
        __m128i steps[4];
        TransposeBytes8(bytes, steps);
#pragma GCC unroll 8
        for (int i = 0; i < kBlock; ++i) {
            const __m128i lanes = i & 1 ? _mm_srli_si128(steps[i / 2], 8) : steps[i / 2];
            const __m128i lo = _mm_slli_epi32(_mm_cvtepu8_epi32(lanes), kOpenShift);
            const __m128i hi = _mm_slli_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(lanes, 4)), kOpenShift);
            open[i] = _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
        }
    }
};
#endif

}  // namespace

void StepFluidOn(CpuPath path, const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate,
                 FluidSchedule schedule) {
    Sweep s;
    if (!MakeSweep(s, flags, levels, dims, extent, rate)) return;
#if WN_VOXEL_X86
    if (path == CpuPath::Avx512) return StepFluidAvx512(flags, levels, dims, extent, rate, schedule);
    // Eight float lanes are the whole wavefront, so AVX2 takes the AVX loop.
    if (path != CpuPath::Portable) return StepFluidWave<AvxLanes>(s, dims, extent, schedule);
#endif
    (void)path;
    (void)schedule;
    StepFluidPortable(s, dims, extent);
}

}  // namespace wn::voxel

extern "C" WN_API void StepFluid(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    wn::voxel::StepFluidOn(wn::voxel::BestCpuPath(), flags, levels, dims, extent, rate);
}
