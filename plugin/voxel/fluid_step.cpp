// One step of the cellular fluid: a single in-place sweep that moves fluid from
// each taking-part cell into its neighbours.
//
// The sweep is sequential (a cell's moves change cells visited later), so the
// fast path keeps the order and makes the cells that move nothing cheap: it
// tests eight cells along z at once with the levels as they stand, and hands
// the cells from the first that may move on to the one-cell step. Cells before
// it in the group move nothing and write nothing, so every later cell still
// sees exactly the levels the plain sweep would show it.
#if defined(__x86_64__) || defined(_M_X64)
#    include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <limits>

#include "exports.h"
#include "voxel/cpu_paths.h"

namespace wn::voxel {
namespace {

constexpr uint8_t kTakesPart = 0x40;

// Directions 0-5: +z, -z, +x, -x, +y, -y. Up has weight 0 and is never used,
// so its flag bit is masked out of every cell's flags.
constexpr float kWeight[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f};
constexpr uint8_t kUsedDirections = 0x2F;
constexpr uint8_t kPlusZ = 1 << 0, kMinusZ = 1 << 1, kPlusX = 1 << 2, kMinusX = 1 << 3, kDown = 1 << 5;

// min(a, b) returns a unless b is strictly smaller (std::min's rule), so a NaN
// in either argument yields a. Every min below keeps this argument order.
inline float Min(float a, float b) {
    return b < a ? b : a;
}

// NaN fails both tests and becomes 0.
inline float Clamp(float v) {
    return v >= 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f);
}

struct Sweep {
    const uint8_t* flags;
    float* levels;
    ptrdiff_t neighbour[6];
    float cap[6];
};

// The whole step of cell c; inBox holds the direction bits whose neighbour
// lies inside the box.
inline void StepCell(const Sweep& s, ptrdiff_t c, unsigned inBox) {
    const uint8_t cellFlags = s.flags[c];
    if (!(cellFlags & kTakesPart)) return;
    const float L = s.levels[c];
    // Every amount is at most min(L, cap), so a cell holding 0 or less moves
    // nothing and its level stays untouched.
    if (L <= 0.0f) return;
    const unsigned open = cellFlags & inBox & kUsedDirections;
    if (open == 0) return;

    float amount[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    for (int d = 0; d < 6; ++d) {
        if (!(open >> d & 1u)) continue;
        const ptrdiff_t n = c + s.neighbour[d];
        if (!(s.flags[n] & kTakesPart)) continue;
        const float N = s.levels[n];
        const float diff = L - N;
        if (d < 4 && diff < 0.0f) continue;  // never sideways into a fuller cell
        float m = Min(L, s.cap[d]);
        m = Min(1.0f - N, m);
        const float a = Min(m, diff);
        // A negative amount (down onto a cell fuller than L) moves nothing;
        // counting it would shrink the sum and let the scaled amounts add up
        // to more than the cell holds.
        if (a < 0.0f) continue;
        amount[d] = a;
        sum += a;
    }
    if (sum > L) {
        const float scale = 1.0f / sum;
        if (scale <= std::numeric_limits<float>::max()) {
            for (int d = 0; d < 6; ++d) amount[d] = amount[d] * scale * L;
        } else {
            // A sum of 2^-128 or less (thin fluid spread over many steps) has
            // no finite reciprocal: the amounts would become infinite and fill
            // every neighbour. Dividing scales them to L all the same.
            for (int d = 0; d < 6; ++d) amount[d] = amount[d] / sum * L;
        }
    }
    for (int d = 0; d < 6; ++d) {
        if (!(amount[d] > 0.0f)) continue;
        const ptrdiff_t n = c + s.neighbour[d];
        s.levels[c] = Clamp(s.levels[c] - amount[d]);
        s.levels[n] = Clamp(s.levels[n] + amount[d]);
    }
}

// Direction bits whose neighbour lies inside the box, for cell z of a row
// whose x and y give rowIn.
inline unsigned InBox(unsigned rowIn, int32_t z, int32_t extentZ) {
    return rowIn | (z + 1 < extentZ ? kPlusZ : 0u) | (z > 0 ? kMinusZ : 0u);
}

inline unsigned RowInBox(int32_t x, int32_t y, Int3 extent) {
    return (x + 1 < extent.x ? kPlusX : 0u) | (x > 0 ? kMinusX : 0u) | (y > 0 ? kDown : 0u);
}

void StepFluidPortable(const Sweep& s, Int3 dims, Int3 extent) {
    for (int32_t x = 0; x < extent.x; ++x)
        for (int32_t y = 0; y < extent.y; ++y) {
            const unsigned rowIn = RowInBox(x, y, extent);
            const ptrdiff_t row = (y + ptrdiff_t{x} * dims.y) * dims.z;
            for (int32_t z = 0; z < extent.z; ++z) StepCell(s, row + z, InBox(rowIn, z, extent.z));
        }
}

#if WN_VOXEL_X86
// Bit j: bit `bit` of flag byte j of the eight from p on.
template <int bit>
inline unsigned FlagBits8(const uint8_t* p) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7 - bit))) & 0xFFu;
}

inline __m256 Load8(const float* p) {
    return _mm256_loadu_ps(p);
}

// Min(a, b) = b < a ? b : a lane by lane: vminps returns its second operand
// unless the first is smaller, NaNs included.
inline __m256 Min8(__m256 a, __m256 b) {
    return _mm256_min_ps(b, a);
}

// Bit j: whether cell j of the group could move a positive amount toward
// direction d before scaling (all of the cell's own and the neighbour's tests
// included). Scaling never turns a zero or negative amount positive, so a
// cell without any such bit moves nothing.
inline unsigned Candidates(__m256 L, __m256 m, const float* neighbourLevels, unsigned valid) {
    const __m256 N = Load8(neighbourLevels);
    const __m256 diff = _mm256_sub_ps(L, N);
    const __m256 room = Min8(_mm256_sub_ps(_mm256_set1_ps(1.0f), N), m);
    const __m256 a = Min8(room, diff);
    return valid & static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ)));
}

void StepFluidAvx(const Sweep& s, Int3 dims, Int3 extent) {
    const uint8_t* flags = s.flags;
    float* levels = s.levels;
    const __m256 capSide = _mm256_set1_ps(s.cap[0]);
    const __m256 capDown = _mm256_set1_ps(s.cap[5]);
    for (int32_t x = 0; x < extent.x; ++x)
        for (int32_t y = 0; y < extent.y; ++y) {
            const unsigned rowIn = RowInBox(x, y, extent);
            const ptrdiff_t row = (y + ptrdiff_t{x} * dims.y) * dims.z;
            // Neighbour rows outside the box are never used; reading the row
            // itself in their place keeps every load inside the arrays.
            const ptrdiff_t plusX = rowIn & kPlusX ? s.neighbour[2] : 0;
            const ptrdiff_t minusX = rowIn & kMinusX ? s.neighbour[3] : 0;
            const ptrdiff_t down = rowIn & kDown ? s.neighbour[5] : 0;
            const unsigned all = 0xFFu;
            const unsigned inPlusX = rowIn & kPlusX ? all : 0u;
            const unsigned inMinusX = rowIn & kMinusX ? all : 0u;
            const unsigned inDown = rowIn & kDown ? all : 0u;

            int32_t z = 0;
            // Groups of eight cells whose z neighbours all lie in the box.
            while (z < extent.z) {
                if (z == 0 || z + 9 > extent.z) {
                    StepCell(s, row + z, InBox(rowIn, z, extent.z));
                    ++z;
                    continue;
                }
                const ptrdiff_t c = row + z;
                const __m256 L = Load8(levels + c);
                const unsigned part = FlagBits8<6>(flags + c);
                // Dry or closed cells: nothing to look at around them.
                const unsigned wet = part & static_cast<unsigned>(
                                                _mm256_movemask_ps(_mm256_cmp_ps(L, _mm256_setzero_ps(), _CMP_NLE_UQ)));
                if (wet == 0) {
                    z += 8;
                    continue;
                }
                const __m256 mSide = Min8(L, capSide);
                const __m256 mDown = Min8(L, capDown);
                unsigned moving =
                    Candidates(L, mSide, levels + c + 1, wet & FlagBits8<0>(flags + c) & FlagBits8<6>(flags + c + 1));
                moving |=
                    Candidates(L, mSide, levels + c - 1, wet & FlagBits8<1>(flags + c) & FlagBits8<6>(flags + c - 1));
                moving |= Candidates(L, mSide, levels + c + plusX,
                                     wet & inPlusX & FlagBits8<2>(flags + c) & FlagBits8<6>(flags + c + plusX));
                moving |= Candidates(L, mSide, levels + c + minusX,
                                     wet & inMinusX & FlagBits8<3>(flags + c) & FlagBits8<6>(flags + c + minusX));
                moving |= Candidates(L, mDown, levels + c + down,
                                     wet & inDown & FlagBits8<5>(flags + c) & FlagBits8<6>(flags + c + down));
                if (moving == 0) {
                    z += 8;
                    continue;
                }
                // From the first cell that may move through the last one, cell
                // by cell: where fluid flows, most of a group moves.
                const int first = __builtin_ctz(moving);
                const int last = 31 - __builtin_clz(moving);
                for (int j = first; j <= last; ++j) StepCell(s, c + j, rowIn | kPlusZ | kMinusZ);
                z += last + 1;
            }
        }
}
#endif

}  // namespace

void StepFluidOn(CpuPath path, const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0) return;
    // With rate <= 0 every cap is <= 0 and so is every amount: nothing moves.
    // (A NaN rate does not return here: min(L, NaN) is L.)
    if (rate <= 0.0f) return;

    Sweep s = {flags, levels, {1, -1, ptrdiff_t{dims.y} * dims.z, -ptrdiff_t{dims.y} * dims.z, dims.z, -dims.z}, {}};
    for (int d = 0; d < 6; ++d) s.cap[d] = kWeight[d] * rate;
#if WN_VOXEL_X86
    // Eight float lanes are the whole group, so the wider paths take the AVX loop.
    if (path != CpuPath::Portable) return StepFluidAvx(s, dims, extent);
#endif
    (void)path;
    StepFluidPortable(s, dims, extent);
}

}  // namespace wn::voxel

extern "C" WN_API void StepFluid(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    wn::voxel::StepFluidOn(wn::voxel::BestCpuPath(), flags, levels, dims, extent, rate);
}
