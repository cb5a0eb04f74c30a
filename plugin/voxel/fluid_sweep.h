// The fluid sweep's building blocks, shared by the translation units of the
// instruction-set paths (fluid_step.cpp for the portable and AVX paths,
// fluid_avx512.cpp for AVX-512). Everything here has internal linkage, so that
// each unit keeps its own copy built for its own instruction set.
//
// Each cell sees the levels left by the cells before it in sweep order, so the
// work is a chain of dependent cells. Three ways through it give the same bits:
// - the one-cell step, written without data-dependent branches, since with
//   real flow the direction tests go either way at random;
// - on x86, the resting-cell skip: eight cells along z tested at once against
//   the levels as they stand, and only the span from the first that may move
//   to the last handed to the one-cell step;
// - on x86, the wavefront: within one x slab, row y + 1 meets row y only at its
//   down neighbour, and the plain sweep is done with (y, z) once row y has
//   passed z + 1. So consecutive rows run as vector lanes, each two cells
//   behind the lane below it: every pair of operations on a shared cell keeps
//   its order and no two lanes touch one cell in the same step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "exports.h"
#include "voxel/cpu_paths.h"

#if WN_VOXEL_X86
#    include <immintrin.h>
#    define WN_FLUID_LANES 1
#elif defined(__wasm_simd128__)
#    include "voxel/avx_halves.h"
#    define WN_FLUID_LANES 1
#else
#    define WN_FLUID_LANES 0
#endif

namespace wn::voxel {
namespace {

constexpr uint8_t kTakesPart = 0x40;

// Directions 0-5: +z, -z, +x, -x, +y, -y. Up has weight 0 and is never used,
// so its flag bit is masked out of every cell's flags.
constexpr float kWeight[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f};
constexpr uint8_t kUsedDirections = 0x2F;
constexpr uint8_t kPlusZ = 1 << 0, kMinusZ = 1 << 1, kPlusX = 1 << 2, kMinusX = 1 << 3, kDown = 1 << 5;
constexpr int kUsed[5] = {0, 1, 2, 3, 5};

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

// The directions cell c may move toward: its flag bits whose neighbour lies in
// the box (the bits of inBox), none when the cell does not take part.
inline unsigned OpenDirections(const Sweep& s, ptrdiff_t c, unsigned inBox) {
    const unsigned cellFlags = s.flags[c];
    return cellFlags & kTakesPart ? cellFlags & inBox & kUsedDirections : 0u;
}

// What a cell holding L may move to a neighbour holding N under the cap of
// their direction, before scaling: at most L, the cap, the room left in N and
// the difference.
inline float UnscaledAmount(float L, float N, float cap) {
    return Min(Min(1.0f - N, Min(L, cap)), L - N);
}

// The moves of cell c, which takes part, holds a level above 0 or NaN, and may
// move toward the direction bits in `open` (flag set, neighbour in the box).
//
// Every open direction is computed and every neighbour written back, moved or
// not; a closed direction reads and writes the cell itself, whose own store
// comes last. Skipping an amount (closed, sideways into a fuller cell, or
// negative) is the same as adding 0: the sum starts at +0 and only ever gains
// amounts that are positive, -0 or NaN, so it is never -0.
__attribute__((noinline)) void MoveFromCell(const Sweep& s, ptrdiff_t c, unsigned open) {
    float* levels = s.levels;
    const float L = levels[c];
    ptrdiff_t target[5];
    float N[5], amount[5];
    float sum = 0.0f;
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
        const int d = kUsed[i];
        const bool towards = open >> d & 1u;
        const ptrdiff_t n = towards ? c + s.neighbour[d] : c;
        const bool on = towards && (s.flags[n] & kTakesPart);
        const float level = levels[n];
        const float a = UnscaledAmount(L, level, s.cap[d]);
        // A negative amount (down onto a cell fuller than L) moves nothing and
        // stays out of the sum, where it would let the scaled amounts add up
        // to more than the cell holds. Sideways into a fuller cell (L < N)
        // needs no test of its own: a is then at most L - N, or one of the
        // other bounds when that is smaller, so negative too; those bounds are
        // NaN only for a NaN neighbour, whose L - N is NaN.
        const bool taken = on && !(a < 0.0f);
        amount[i] = taken ? a : 0.0f;
        sum += amount[i];
        target[i] = n;
        N[i] = level;
    }
    const float scale = 1.0f / sum;
    if (sum > L && !(scale <= std::numeric_limits<float>::max())) {
        // A sum of 2^-128 or less (thin fluid spread over many steps) has no
        // finite reciprocal: the amounts would become infinite and fill every
        // neighbour. Dividing scales them to L all the same.
#pragma GCC unroll 5
        for (float& a : amount) a = a / sum * L;
    } else {
        const bool over = sum > L;
#pragma GCC unroll 5
        for (float& a : amount) a = over ? a * scale * L : a;
    }
    float self = L;
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
        const bool moves = amount[i] > 0.0f;
        self = moves ? Clamp(self - amount[i]) : self;
        levels[target[i]] = moves ? Clamp(N[i] + amount[i]) : N[i];
    }
    levels[c] = self;
}

// The whole step of cell c; inBox holds the direction bits whose neighbour
// lies inside the box. Returns whether the cell had anything to move from (the
// work done, for the schedule's bookkeeping). The cheap tests come first,
// inline; the moves out of line, so that a cell that moves nothing costs no
// call that sets up the step's registers (Win64 callees save xmm6-15). Every
// amount is at most min(L, cap), so a cell holding 0 or less moves nothing (a
// NaN level goes on: it can move).
inline bool StepCell(const Sweep& s, ptrdiff_t c, unsigned inBox) {
    const unsigned open = OpenDirections(s, c, inBox);
    if (open == 0 || s.levels[c] <= 0.0f) return false;
    MoveFromCell(s, c, open);
    return true;
}

// Direction bits whose neighbour lies inside the box, for cell z of a row
// whose x and y give rowIn.
inline unsigned InBox(unsigned rowIn, int32_t z, int32_t extentZ) {
    return rowIn | (z + 1 < extentZ ? kPlusZ : 0u) | (z > 0 ? kMinusZ : 0u);
}

inline unsigned RowInBox(int32_t x, int32_t y, Int3 extent) {
    return (x + 1 < extent.x ? kPlusX : 0u) | (x > 0 ? kMinusX : 0u) | (y > 0 ? kDown : 0u);
}

inline ptrdiff_t RowStart(Int3 dims, int32_t x, int32_t y) {
    return (y + ptrdiff_t{x} * dims.y) * dims.z;
}

#if WN_FLUID_LANES
// Bit j: bit `bit` of flag byte j of the eight from p on.
template <int bit>
inline unsigned FlagBits8(const uint8_t* p) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7 - bit))) & 0xFFu;
}

// Bit j: bit `bit` of flag byte j of the sixteen from p on.
template <int bit>
inline unsigned FlagBits16(const uint8_t* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7 - bit)));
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

// A row's neighbour rows for the eight-cell test below. Neighbour rows outside
// the box are never used; reading the row itself in their place keeps every
// load inside the arrays.
struct RowNeighbours {
    __m256 capSide, capDown;
    ptrdiff_t plusX, minusX, down;
    unsigned inPlusX, inMinusX, inDown;
};

inline RowNeighbours NeighboursOf(const Sweep& s, unsigned rowIn) {
    return {_mm256_set1_ps(s.cap[0]),
            _mm256_set1_ps(s.cap[5]),
            rowIn & kPlusX ? s.neighbour[2] : 0,
            rowIn & kMinusX ? s.neighbour[3] : 0,
            rowIn & kDown ? s.neighbour[5] : 0,
            rowIn & kPlusX ? 0xFFu : 0u,
            rowIn & kMinusX ? 0xFFu : 0u,
            rowIn & kDown ? 0xFFu : 0u};
}

// Bit j: whether level j of the eight from p on holds fluid (above 0, or NaN).
inline unsigned WetBits8(const float* p) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(Load8(p), _mm256_setzero_ps(), _CMP_NLE_UQ)));
}

// Whether none of the sixteen levels from p on holds fluid.
inline bool NoneWet16(const float* p) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 wet =
        _mm256_or_ps(_mm256_cmp_ps(Load8(p), zero, _CMP_NLE_UQ), _mm256_cmp_ps(Load8(p + 8), zero, _CMP_NLE_UQ));
    return _mm256_movemask_ps(wet) == 0;
}

// Bit j: whether cell c + j may move fluid, tested against the levels as they
// stand; the eight cells' z neighbours must lie in the box, and `wet` holds
// those of them that take part and hold fluid (nonzero). The arrays come in
// as values the caller holds: read through the sweep, they would be read again
// after every call that steps a cell.
__attribute__((always_inline)) inline unsigned MayMove8(const uint8_t* flags, const float* levels,
                                                        const RowNeighbours& r, ptrdiff_t c, unsigned wet) {
    const __m256 L = Load8(levels + c);
    // Cells none of whose neighbours holds less (water at rest) move nothing,
    // as L - N <= 0 bounds every amount: one compare a direction clears them.
    const auto notLower = [&](ptrdiff_t n) { return _mm256_cmp_ps(Load8(levels + c + n), L, _CMP_GE_OQ); };
    const __m256 resting =
        _mm256_and_ps(_mm256_and_ps(notLower(1), notLower(-1)),
                      _mm256_and_ps(_mm256_and_ps(notLower(r.plusX), notLower(r.minusX)), notLower(r.down)));
    if ((wet & ~static_cast<unsigned>(_mm256_movemask_ps(resting))) == 0) return 0;
    const __m256 mSide = Min8(L, r.capSide);
    const __m256 mDown = Min8(L, r.capDown);
    unsigned moving = Candidates(L, mSide, levels + c + 1, wet & FlagBits8<0>(flags + c) & FlagBits8<6>(flags + c + 1));
    moving |= Candidates(L, mSide, levels + c - 1, wet & FlagBits8<1>(flags + c) & FlagBits8<6>(flags + c - 1));
    moving |= Candidates(L, mSide, levels + c + r.plusX,
                         wet & r.inPlusX & FlagBits8<2>(flags + c) & FlagBits8<6>(flags + c + r.plusX));
    moving |= Candidates(L, mSide, levels + c + r.minusX,
                         wet & r.inMinusX & FlagBits8<3>(flags + c) & FlagBits8<6>(flags + c + r.minusX));
    moving |= Candidates(L, mDown, levels + c + r.down,
                         wet & r.inDown & FlagBits8<5>(flags + c) & FlagBits8<6>(flags + c + r.down));
    return moving;
}

// Whether the one cell c may move fluid, by the same test as MayMove8.
inline bool MayMove(const Sweep& s, ptrdiff_t c, unsigned inBox) {
    const unsigned open = OpenDirections(s, c, inBox);
    const float L = s.levels[c];
    if (open == 0 || L <= 0.0f) return false;
#    pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
        const int d = kUsed[i];
        if (!(open >> d & 1u) || !(s.flags[c + s.neighbour[d]] & kTakesPart)) continue;
        if (UnscaledAmount(L, s.levels[c + s.neighbour[d]], s.cap[d]) > 0.0f) return true;
    }
    return false;
}

// How many rows ahead the row scans ask for what they will read first: a dry
// row is passed over in about a memory latency.
constexpr int kRowsAhead = 4;

// Asks for the line at byte offset `bytes` from p: prefetches never fault, so
// that line need not lie in the array (an address, not a pointer into it).
inline void PrefetchLine(const void* p, ptrdiff_t bytes) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + bytes), _MM_HINT_T0);
}

// The next slab's levels are read by the row scans for the first time, a row
// at a time; a row a few lines long starts with misses that no stream
// detection is in time for. The scan of eight cells from c asks for those
// cells of the row kRowsAhead on, whose water usually reaches as far.
inline void PrefetchNextSlabLevels(const Sweep& s, const RowNeighbours& r, ptrdiff_t c) {
    PrefetchLine(s.levels + c, (r.plusX + kRowsAhead * s.neighbour[4]) * ptrdiff_t{sizeof(float)});
}

// One row of the sweep with the resting-cell skip; returns how many cells went
// through the one-cell step.
int32_t StepRowSkippingRest(const Sweep& s, Int3 extent, ptrdiff_t row, unsigned rowIn) {
    const uint8_t* flags = s.flags;
    const float* levels = s.levels;
    const RowNeighbours r = NeighboursOf(s, rowIn);
    // A dry or resting row reads its own flags and the next slab's at its
    // two ends only: lines that no stream detection follows, each a miss in
    // the middle of the scan. Those of the row kRowsAhead on are asked for.
    const ptrdiff_t ahead = kRowsAhead * s.neighbour[4];
    PrefetchLine(flags + row, ahead);
    PrefetchLine(flags + row, ahead + extent.z - 1);
    PrefetchLine(flags + row, ahead + r.plusX);
    PrefetchLine(flags + row, ahead + r.plusX + extent.z - 1);
    int32_t stepped = 0;
    int32_t z = 0;
    // Groups of eight cells whose z neighbours all lie in the box; the cells
    // at the row's ends one by one, tested first like the groups: the one-cell
    // step of a cell that moves nothing (water at rest) writes back what it
    // read.
    while (z < extent.z) {
        if (z == 0 || z + 9 > extent.z) {
            const unsigned inBox = InBox(rowIn, z, extent.z);
            if (MayMove(s, row + z, inBox)) {
                MoveFromCell(s, row + z, OpenDirections(s, row + z, inBox));
                ++stepped;
            }
            ++z;
            continue;
        }
        // A run of closed cells (air, solid ground) is passed over on its
        // flags alone, sixteen at a time after the first eight: their levels
        // are not even read.
        const unsigned part = FlagBits8<6>(flags + row + z);
        if (part == 0) {
            z += 8;
            while (z + 16 <= extent.z && FlagBits16<6>(flags + row + z) == 0) z += 16;
            continue;
        }
        // A run of dry cells likewise, on their levels alone: a dry cell moves
        // nothing, so the cells after it are still dry at their turn.
        const unsigned wet = part & WetBits8(levels + row + z);
        if (wet == 0) {
            z += 8;
            while (z + 16 <= extent.z && NoneWet16(levels + row + z)) z += 16;
            continue;
        }
        PrefetchNextSlabLevels(s, r, row + z);
        const unsigned moving = MayMove8(flags, levels, r, row + z, wet);
        if (moving == 0) {
            z += 8;
            continue;
        }
        // From the first cell that may move through the last one, cell by
        // cell: cells before the first write nothing, so later cells still see
        // the levels the plain sweep would show them.
        const int first = __builtin_ctz(moving);
        const int last = 31 - __builtin_clz(moving);
        for (int j = first; j <= last; ++j) stepped += StepCell(s, row + z + j, rowIn | kPlusZ | kMinusZ);
        z += last + 1;
    }
    return stepped;
}

// A z before which no cell of the row may move fluid (the row's first cell
// that may, or an earlier one), at most `limit`: cells up to the row's last
// wet cell are tested, every cell after it is dry.
inline int32_t FirstMayMove(const Sweep& s, Int3 extent, ptrdiff_t row, unsigned rowIn, int32_t lastWet,
                            int32_t limit) {
    const int32_t end = lastWet + 1 < limit ? lastWet + 1 : limit;
    if (end <= 0) return limit;
    if (MayMove(s, row, InBox(rowIn, 0, extent.z))) return 0;
    const RowNeighbours r = NeighboursOf(s, rowIn);
    int32_t z = 1;
    for (; z < end && z + 9 <= extent.z; z += 8) {
        PrefetchNextSlabLevels(s, r, row + z);
        const unsigned wet = FlagBits8<6>(s.flags + row + z) & WetBits8(s.levels + row + z);
        if (const unsigned moving = wet ? MayMove8(s.flags, s.levels, r, row + z, wet) : 0u) {
            const int32_t first = z + __builtin_ctz(moving);
            return first < limit ? first : limit;
        }
    }
    return z < end ? z : limit;
}

// ---- The wavefront ----
//
// Lane k runs row y0 + k of slab x; at step t it steps cell z = t - 2k. Its
// cell's level lives in registers from the step that first reads it (as the
// +z neighbour of z - 1) until lane k + 1 has used it as its down neighbour,
// then goes back to the array. The ±x neighbours are read and written once,
// at the step of their cell. Steps run in blocks of eight, whose inputs are
// gathered into lane order before and whose results are written back after.
constexpr int kBlock = 8;           // steps per block: a row piece is eight cells
constexpr int kPrefetchAhead = 64;  // cells
// A line of flags holds 64 cells: asked for 64 cells ahead at the start of a
// line, the one a lane is about to read would come in late.
constexpr int kFlagsPrefetchAhead = 128;  // cells

constexpr int kMostLanes = 16;

// One wave group: rows y0 .. y0 + rows - 1 of slab x, with their starts.
struct Wave {
    const Sweep& s;
    Int3 dims, extent;
    int32_t x, y0, rows;
    ptrdiff_t slab;                    // offset of the next slab
    bool hasPlusX, hasMinusX;          // whether slabs x + 1 and x - 1 lie in the box
    float* levels[kMostLanes + 1];     // [k + 1]: row y0 + k; [0]: row y0 - 1, when y0 > 0
    const uint8_t* flags[kMostLanes];  // row y0 + k
};

// Rows become columns: to[j] lane k takes m[k] lane j.
inline void Transpose8(const __m256 (&m)[8], __m256 (&to)[8]) {
    __m256 t[8], u[8];
#    pragma GCC unroll 8
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(m[k], m[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(m[k], m[k + 1]);
    }
#    pragma GCC unroll 8
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
#    pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        to[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        to[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// The taking-part bit in every byte, loaded from memory: without AVX2 the
// compiler builds a byte broadcast in three instructions at every use.
alignas(16) constexpr uint8_t kTakesPartBytes[16] = {
    kTakesPart, kTakesPart, kTakesPart, kTakesPart, kTakesPart, kTakesPart, kTakesPart, kTakesPart,
    kTakesPart, kTakesPart, kTakesPart, kTakesPart, kTakesPart, kTakesPart, kTakesPart, kTakesPart};

// The taking-part bit of eight flag bytes moved down to bit d (within each
// byte: the bit is alone after the mask, so the 16-bit shift keeps it there).
template <int d>
inline __m128i TakesPartAs(const uint8_t* p, __m128i part) {
    return _mm_srli_epi16(_mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), part), 6 - d);
}

// The flag bytes OpenBits8 reads for eight cells: the cells themselves (with
// one before and one after), and their +x, -x and down neighbours; null for a
// neighbour outside the box.
struct FlagPieces {
    const uint8_t *own, *plusX, *minusX, *down;
};

// Direction bits of eight cells that may move fluid: the cell takes part, the
// direction's flag is set, and the neighbour lies in the box and takes part.
inline __m128i OpenBits8(const FlagPieces& f) {
    const __m128i part = _mm_load_si128(reinterpret_cast<const __m128i*>(kTakesPartBytes));
    const __m128i own = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.own));
    __m128i allowed = _mm_or_si128(TakesPartAs<0>(f.own + 1, part), TakesPartAs<1>(f.own - 1, part));
    if (f.plusX) allowed = _mm_or_si128(allowed, TakesPartAs<2>(f.plusX, part));
    if (f.minusX) allowed = _mm_or_si128(allowed, TakesPartAs<3>(f.minusX, part));
    if (f.down) allowed = _mm_or_si128(allowed, TakesPartAs<5>(f.down, part));
    const __m128i ownPart = _mm_cmpeq_epi8(_mm_and_si128(own, part), part);
    return _mm_and_si128(_mm_and_si128(own, allowed), ownPart);
}

// Lanes i with first <= i < end set, for 0 <= first, end <= 8.
inline __m256i LaneRange(int32_t first, int32_t end) {
    const __m128i lo = _mm_setr_epi32(0, 1, 2, 3), hi = _mm_setr_epi32(4, 5, 6, 7);
    const __m128i from = _mm_set1_epi32(first - 1), to = _mm_set1_epi32(end);
    const __m128i inLo = _mm_and_si128(_mm_cmpgt_epi32(lo, from), _mm_cmpgt_epi32(to, lo));
    const __m128i inHi = _mm_and_si128(_mm_cmpgt_epi32(hi, from), _mm_cmpgt_epi32(to, hi));
    return _mm256_insertf128_si256(_mm256_castsi128_si256(inLo), inHi, 1);
}

inline int32_t Clamp8Cells(int32_t v) {
    return v < 0 ? 0 : v > 8 ? 8 : v;
}

alignas(16) constexpr uint8_t kByteWindow[24] = {0,    0,    0,    0,    0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0,    0,    0,    0};

// Bytes i with first <= i < end set, in the low eight bytes (0 <= first,
// end <= 8).
inline __m128i ByteRange(int32_t first, int32_t end) {
    const __m128i from = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kByteWindow + 8 - first));
    const __m128i to = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kByteWindow + 16 - end));
    return _mm_and_si128(from, to);
}

// The open bits that eight cells from z0 keep at the ends of their row: none
// outside it, no +z at its last cell and no -z at its first.
inline __m128i RowEndKeep(int32_t z0, int32_t ez) {
    const __m128i own = ByteRange(Clamp8Cells(-z0), Clamp8Cells(ez - z0));
    const __m128i plusZ = _mm_and_si128(ByteRange(0, Clamp8Cells(ez - z0 - 1)), _mm_set1_epi8(kPlusZ));
    const __m128i minusZ = _mm_and_si128(ByteRange(Clamp8Cells(1 - z0), 8), _mm_set1_epi8(kMinusZ));
    const __m128i rest = _mm_set1_epi8(static_cast<char>(~(kPlusZ | kMinusZ)));
    return _mm_and_si128(own, _mm_or_si128(rest, _mm_or_si128(plusZ, minusZ)));
}

// Eight lanes of eight bytes (the low halves of `bytes`) to eight steps of
// eight bytes: steps[i / 2] holds steps i (low half) and i + 1 (high half).
inline void TransposeBytes8(const __m128i* bytes, __m128i (&steps)[4]) {
    const __m128i b01 = _mm_unpacklo_epi8(bytes[0], bytes[1]), b23 = _mm_unpacklo_epi8(bytes[2], bytes[3]);
    const __m128i b45 = _mm_unpacklo_epi8(bytes[4], bytes[5]), b67 = _mm_unpacklo_epi8(bytes[6], bytes[7]);
    const __m128i w0 = _mm_unpacklo_epi16(b01, b23), w1 = _mm_unpackhi_epi16(b01, b23);
    const __m128i w2 = _mm_unpacklo_epi16(b45, b67), w3 = _mm_unpackhi_epi16(b45, b67);
    steps[0] = _mm_unpacklo_epi32(w0, w2);
    steps[1] = _mm_unpackhi_epi32(w0, w2);
    steps[2] = _mm_unpacklo_epi32(w1, w3);
    steps[3] = _mm_unpackhi_epi32(w1, w3);
}

// The lanes of one step: Lanes is AvxLanes (eight rows) or Avx512Lanes
// (sixteen), each with the same operations: F a vector of levels, M a lane
// mask, O the open bits of one step.
template <class Lanes>
struct Carried {
    typename Lanes::F self, minusZ, lastMinusZ;
};

// A block's inputs in step order: entry i holds step i of every lane.
template <class Lanes>
struct StepInput {
    typename Lanes::F plusZ[kBlock], plusX[kBlock], minusX[kBlock];
    typename Lanes::OpenBlock open;
};

// The caps of a step's directions, and the bound below which a level takes
// the scaling in double precision (see ScaleOver).
template <class Lanes>
struct StepCaps {
    typename Lanes::F side, down, tinyBelow;
};

template <class Lanes>
struct WaveCounts {
    int32_t moved = 0;                                                      // lane steps that moved anything
    typename Lanes::M plusX = Lanes::NoLanes(), minusX = Lanes::NoLanes();  // lanes that moved toward ±x
};

// Lanes whose amounts add up to more than the cell holds (`over`) scale them to
// L: a * (1 / sum) * L, or a / sum * L where 1 / sum is not finite. Products
// and quotients with a subnormal operand or result cost some processors a
// microcode assist of about a hundred cycles each (Intel's, in every width).
// They stay among the normal floats when every lane's level is 0 or less,
// NaN, or between 2^-98 and 1 and the caps are at least 2^-98: a positive
// amount is then at least 2^-122 (the least of L, the cap, 1 - N >= 2^-24,
// and L - N >= L / 2 or a multiple of the ulp of N >= 2^-99) and the sum at
// most 5L, so each product is at least a fifth of its amount. Other steps
// (thin fluid at the edge of a flow) take the products in double precision
// (kWide), which rounds to the same floats: the product of two floats is
// exact in double, and 1 / sum rounded to 53 bits and then to 24 rounds as
// the exact one does.
//
// There the quotients a / sum come from that same reciprocal r = 1 / sum in
// double, as a * r rounded to float, rather than from five divisions: a * r
// is within 2^-52 of a / sum (relative), while a quotient of two floats is
// never the midpoint between two floats (the odd part of the midpoint times
// that of sum would have more than 24 bits) and lies more than 2^-49 from
// every such midpoint, so both round to the same float.
//
// Only the steps in double look for such sums. In a step with float products
// a lane that is over holds at least 2^-98, so 1 / sum < 2^98, or less than
// 0: then every amount is +0 (at most L, or closed), the sum +0, and both
// 0 * (1 / +0) * L and 0 / +0 * L are NaN, which moves nothing.
template <class Lanes, bool kWide>
__attribute__((always_inline)) inline void ScaleOver(typename Lanes::F (&amount)[5], typename Lanes::M over,
                                                     typename Lanes::F sum, typename Lanes::F L) {
    using F = typename Lanes::F;
    using M = typename Lanes::M;
    const auto mul = [](F a, F b) { return kWide ? Lanes::MulWide(a, b) : Lanes::Mul(a, b); };
    typename Lanes::Wide reciprocal{};
    F scale;
    M divide = Lanes::NoLanes();
    if constexpr (kWide) {
        reciprocal = Lanes::Reciprocal(sum);
        scale = Lanes::Narrow(reciprocal);
        divide = Lanes::AndNot(Lanes::LessEqual(scale, Lanes::Set1(std::numeric_limits<float>::max())), over);
    } else {
        scale = Lanes::Div(Lanes::Set1(1.0f), sum);
    }
    const bool anyDivide = kWide && Lanes::Any(divide);
#    pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        if (anyDivide) {
            F scaled = mul(mul(amount[j], scale), L);
            scaled = Lanes::Select(divide, scaled, mul(Lanes::MulNarrow(amount[j], reciprocal), L));
            amount[j] = Lanes::Select(over, amount[j], scaled);
        } else if (kWide) {
            amount[j] = Lanes::Select(over, amount[j], mul(mul(amount[j], scale), L));
        } else {
            amount[j] = Lanes::ScaleWhere(over, amount[j], scale, L);
        }
    }
}

// One step of all lanes: exactly the one-cell step's operations, lane by lane,
// with selects where the one-cell step has tests. The ±x neighbours are
// updated in place; returns the down neighbours after the step (lane k: row
// y0 + k - 1, now final), and leaves the cell behind each lane in
// carried.lastMinusZ (the top lane's is final too).
template <class Lanes>
__attribute__((always_inline)) inline typename Lanes::F WaveStep(Carried<Lanes>& carried, typename Lanes::F plusZ,
                                                                 typename Lanes::F& plusX, typename Lanes::F& minusX,
                                                                 const float* below, typename Lanes::O open,
                                                                 const StepCaps<Lanes>& caps,
                                                                 WaveCounts<Lanes>& counts) {
    using F = typename Lanes::F;
    using M = typename Lanes::M;
    const F zero = Lanes::Set1(0.0f);
    const F one = Lanes::Set1(1.0f);
    const F L = carried.self;
    F N[5] = {plusZ, carried.minusZ, plusX, minusX, Lanes::ShiftUp(carried.lastMinusZ, below)};
    F amount[5];
    // The sum starts at the first amount rather than at +0 + it: the two
    // differ only in the sign of a zero sum, which changes no result (an
    // amount scaled by a zero sum's reciprocal is NaN whatever its sign).
    F sum;
    const F mSide = Lanes::Min(L, caps.side);
    const F mDown = Lanes::Min(L, caps.down);
#    pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        const int d = kUsed[j];
        const F m = Lanes::Min(Lanes::Sub(one, N[j]), d == 5 ? mDown : mSide);
        const F a = Lanes::Min(m, Lanes::Sub(L, N[j]));
        // No test of diff: a sideways diff < 0 always gives a < 0 here (see
        // the one-cell step).
        amount[j] = Lanes::Amount(a, open, d);
        sum = j == 0 ? amount[0] : Lanes::Add(sum, amount[j]);
    }
    const M over = Lanes::Greater(sum, L);
    const M aboveOne = Lanes::Greater(L, one);  // a caller's odd level
    if (Lanes::Any(over)) {
        if (Lanes::Any(Lanes::Or(aboveOne, Lanes::Tiny(L, caps.tinyBelow))))
            ScaleOver<Lanes, true>(amount, over, sum, L);
        else
            ScaleOver<Lanes, false>(amount, over, sum, L);
    }
    F self = L;
    M moves[5];
#    pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        moves[j] = Lanes::Greater(amount[j], zero);
        N[j] = Lanes::GiveWhere(moves[j], N[j], amount[j]);
    }
    // The cell's own level takes five amounts in a row. With every level at
    // most 1 (all but a caller's odd input) it needs no clamp at 1, and the
    // clamp at 0 only after the last take: no take is negative, so the
    // differences only fall, and once one is 0 or less (or NaN) so is every
    // later one, and each way the level ends at +0. A NaN level that moves
    // anything ends at 0 either way; a cell that moves nothing keeps L,
    // negative or NaN. Where lanes have masks an amount that does not move
    // is skipped; otherwise it is taken as max(a, +0) = +0, which leaves
    // every level as it is (-0 and NaN included).
    if (Lanes::Any(aboveOne)) {
#    pragma GCC unroll 5
        for (int j = 0; j < 5; ++j) self = Lanes::TakeWhere(moves[j], self, amount[j]);
    } else {
        F chain = L;
        M any = Lanes::NoLanes();
#    pragma GCC unroll 5
        for (int j = 0; j < 5; ++j) {
            chain = Lanes::TakeMoved(moves[j], chain, amount[j]);
            any = Lanes::Or(any, moves[j]);
        }
        self = Lanes::EndTakes(any, L, chain);
    }
    // A positive sum means a positive amount, which scaling keeps positive
    // unless it rounds to 0: close enough for the schedule.
    counts.moved += Lanes::Count(Lanes::Greater(sum, zero));
    counts.plusX = Lanes::Or(counts.plusX, moves[2]);
    counts.minusX = Lanes::Or(counts.minusX, moves[3]);
    plusX = N[2];
    minusX = N[3];
    carried.lastMinusZ = N[1];
    carried.minusZ = self;
    carried.self = N[0];
    return N[4];
}

// The last cell of the row that takes part and holds fluid (a level above 0 or
// NaN), or -1.
inline int32_t LastWetCell(const Sweep& s, ptrdiff_t row, int32_t extentZ) {
    int32_t z = extentZ;
    for (; z >= 8; z -= 8) {
        const unsigned wet = FlagBits8<6>(s.flags + row + z - 8) & WetBits8(s.levels + row + z - 8);
        if (wet) return z - 8 + (31 - __builtin_clz(wet));
    }
    for (; z > 0; --z)
        if ((s.flags[row + z - 1] & kTakesPart) && !(s.levels[row + z - 1] <= 0.0f)) return z - 1;
    return -1;
}

// The inputs of one block of the wave, gathered lane by lane: each lane's
// eight cells' +z neighbours (its cells one further), ±x neighbours and
// open bytes, in row order.
template <int W>
struct BlockInput {
    __m256 plusZ[W], plusX[W], minusX[W];
    __m128i bytes[W];
};

// Which of the next slab's lines the gathers of the block from t0 ask for.
struct PrefetchNext {
    bool levels, flags;
};

inline PrefetchNext PrefetchAt(const Wave& w, int32_t t0) {
    return {w.hasPlusX && (t0 + 1) % 16 == 0, (t0 + 1) % 64 == 0};
}

// Lane k's inputs of the block from step t0. A lane's piece that lies inside
// its row away from the z ends is read as it lies and needs no z edge. A
// piece across an end of its row is read as it lies too when every read of
// the block stays inside the arrays (`inArrays`): the cells beyond the row's
// end get no open direction, so whatever they hold moves nothing, and only
// the row's own cells are stored, with masks. Otherwise such a piece is
// loaded with masks and its flags copied into zero-padded pieces. Lanes beyond
// the group's rows hold zeros and no open direction. In a whole block
// (kWhole) every lane's piece lies inside its row.
template <int W, bool kWhole = false>
__attribute__((always_inline)) inline void GatherLane(const Wave& w, int32_t t0, bool inArrays, int k,
                                                      BlockInput<W>& in, PrefetchNext prefetch) {
    const int32_t ez = w.extent.z;
    const bool hasPlusX = w.hasPlusX, hasMinusX = w.hasMinusX;
    const int32_t z0 = t0 - 2 * k;  // the lane's cell at step 0
    const bool lane = kWhole || k < w.rows;
    const bool inside = kWhole || (lane && z0 >= 1 && z0 + kBlock <= ez - 1);
    if (inside || (inArrays && lane && z0 + kBlock >= 0 && z0 < ez)) {
        float* cells = w.levels[k + 1] + z0;
        const uint8_t* f = w.flags[k] + z0;
        // The next slab's rows are read here for the first time: ask for
        // them a few blocks ahead, as many rows at once outrun the
        // hardware's stream detection; once a line (16 levels, 64 flags).
        if (prefetch.levels) {
            _mm_prefetch(reinterpret_cast<const char*>(cells + w.slab + kPrefetchAhead), _MM_HINT_T0);
            if (prefetch.flags)
                _mm_prefetch(reinterpret_cast<const char*>(f + w.slab + kFlagsPrefetchAhead), _MM_HINT_T0);
        }
        in.plusZ[k] = _mm256_loadu_ps(cells + 1);
        in.plusX[k] = hasPlusX ? _mm256_loadu_ps(cells + w.slab) : _mm256_setzero_ps();
        in.minusX[k] = hasMinusX ? _mm256_loadu_ps(cells - w.slab) : _mm256_setzero_ps();
        in.bytes[k] = OpenBits8({f, hasPlusX ? f + w.slab : nullptr, hasMinusX ? f - w.slab : nullptr,
                                 w.y0 + k > 0 ? f - w.dims.z : nullptr});
        if (!inside) in.bytes[k] = _mm_and_si128(in.bytes[k], RowEndKeep(z0, ez));
        return;
    }
    if (!lane || z0 + kBlock < 0 || z0 >= ez) {  // nothing of the row in reach
        in.plusZ[k] = in.plusX[k] = in.minusX[k] = _mm256_setzero_ps();
        in.bytes[k] = _mm_setzero_si128();
        return;
    }
    // Masked loads touch no masked-out cell.
    float* cells = w.levels[k + 1] + z0;
    const int32_t first = Clamp8Cells(-z0), end = Clamp8Cells(ez - z0);
    const __m256i inRow = LaneRange(first, end);
    in.plusZ[k] = _mm256_maskload_ps(cells + 1, LaneRange(Clamp8Cells(-z0 - 1), Clamp8Cells(ez - z0 - 1)));
    in.plusX[k] = hasPlusX ? _mm256_maskload_ps(cells + w.slab, inRow) : _mm256_setzero_ps();
    in.minusX[k] = hasMinusX ? _mm256_maskload_ps(cells - w.slab, inRow) : _mm256_setzero_ps();
    // Cells and neighbours outside the box read as not taking part.
    alignas(16) uint8_t own[16] = {}, plus[16] = {}, minus[16] = {}, down[16] = {};
    const uint8_t* f = w.flags[k] + z0;
    const bool hasDown = w.y0 + k > 0;
    for (int32_t i = first - 1 < -z0 ? -z0 : first - 1; i <= end && i < ez - z0; ++i) own[i + 1] = f[i];
    for (int32_t i = first; i < end; ++i) {
        if (hasPlusX) plus[i] = f[i + w.slab];
        if (hasMinusX) minus[i] = f[i - w.slab];
        if (hasDown) down[i] = f[i - w.dims.z];
    }
    in.bytes[k] =
        OpenBits8({own + 1, hasPlusX ? plus : nullptr, hasMinusX ? minus : nullptr, hasDown ? down : nullptr});
}

// Part of a block's inputs turned from lanes into steps (0: open bits, 1: +z,
// 2: +x, 3: -x neighbours).
template <class Lanes>
inline void ToStepInput(BlockInput<Lanes::kWidth>& lanes, StepInput<Lanes>& to, int part) {
    switch (part) {
        case 0:
            return Lanes::OpenSteps(lanes.bytes, to.open);
        case 1:
            return Lanes::ToSteps(lanes.plusZ, to.plusZ);
        case 2:
            return Lanes::ToSteps(lanes.plusX, to.plusX);
        default:
            return Lanes::ToSteps(lanes.minusX, to.minusX);
    }
}

// Eight steps of the wave from step t0, on inputs gathered and turned into
// steps before; the results are turned back into lane pieces with register
// transposes. In a whole block every lane's piece lies inside its row and the
// box. While the steps run, the next block's inputs are gathered, a quarter of
// the lanes after each of the first four steps, and turned into steps after
// the last four: those loads, open bits and transposes do not wait for the
// steps, so they fill the time each step waits on the one before, and the
// next block starts on inputs that are ready. They read nothing that this
// block writes: every lane's next cells lie ahead of where any lane writes
// (the wavefront's order), and the ±x pieces of the next block lie beside
// this block's.
template <class Lanes, bool kWhole>
inline void WaveBlock(const Wave& w, int32_t t0, bool inArrays, StepInput<Lanes>& in, BlockInput<Lanes::kWidth>& lanes,
                      StepInput<Lanes>* next, bool nextInArrays, bool nextWhole, Carried<Lanes>& carried,
                      const StepCaps<Lanes>& caps, WaveCounts<Lanes>& counts) {
    using F = typename Lanes::F;
    constexpr int W = Lanes::kWidth;
    const int32_t ez = w.extent.z;
    F done[kBlock];
    // The ±x neighbours are updated in place and written back from there.
    F* const plusZ = in.plusZ;
    F* const plusX = in.plusX;
    F* const minusX = in.minusX;

    // Lane 0's down neighbour: row y0 - 1 at z = t0 + i.
    alignas(32) float belowCells[kBlock] = {};
    const float* below = belowCells;
    if (w.y0 > 0) {
        if (kWhole || inArrays || (t0 >= 0 && t0 + kBlock <= ez))
            below = w.levels[0] + t0;
        else
            for (int i = 0; i < kBlock; ++i)
                if (t0 + i >= 0 && t0 + i < ez) belowCells[i] = w.levels[0][t0 + i];
    }
    // The top lane's own row is final one step after its cell: z = t0 + i - 2W + 1.
    alignas(32) float top[kBlock];
    const PrefetchNext prefetch = PrefetchAt(w, t0 + kBlock);
#    pragma GCC unroll 8
    for (int i = 0; i < kBlock; ++i) {
        done[i] =
            WaveStep<Lanes>(carried, plusZ[i], plusX[i], minusX[i], below + i, Lanes::OpenAt(in.open, i), caps, counts);
        top[i] = Lanes::Top(carried.lastMinusZ);
        if (next) {
            if (i < 4)
                if (nextWhole)
                    for (int k = i * W / 4; k < (i + 1) * W / 4; ++k)
                        GatherLane<W, true>(w, t0 + kBlock, true, k, lanes, prefetch);
                else
                    for (int k = i * W / 4; k < (i + 1) * W / 4; ++k)
                        GatherLane<W>(w, t0 + kBlock, nextInArrays, k, lanes, prefetch);
            else
                ToStepInput<Lanes>(lanes, *next, i - 4);
        }
    }

    // Lane k's down neighbours are row y0 + k - 1 at z = t0 - 2k + i; lane
    // `rows` carries the last row of the group through unchanged.
    const auto put = [&](float* to, int32_t z0, __m256 v) {
        if (kWhole || (z0 >= 0 && z0 + kBlock <= ez))
            _mm256_storeu_ps(to, v);
        else if (z0 + kBlock > 0 && z0 < ez)
            _mm256_maskstore_ps(to, LaneRange(Clamp8Cells(-z0), Clamp8Cells(ez - z0)), v);
    };
    if (w.rows == W) put(w.levels[W] + t0 - 2 * W + 1, t0 - 2 * W + 1, _mm256_loadu_ps(top));
    const int firstDone = w.y0 > 0 ? 0 : 1;
    Lanes::PutPieces(done, [&](int k, __m256 v) {
        if (k >= firstDone && k <= w.rows) put(w.levels[k] + t0 - 2 * k, t0 - 2 * k, v);
    });
    if (Lanes::Any(counts.plusX))
        Lanes::PutPieces(in.plusX, [&](int k, __m256 v) {
            if (k < w.rows) put(w.levels[k + 1] + t0 - 2 * k + w.slab, t0 - 2 * k, v);
        });
    if (Lanes::Any(counts.minusX))
        Lanes::PutPieces(in.minusX, [&](int k, __m256 v) {
            if (k < w.rows) put(w.levels[k + 1] + t0 - 2 * k - w.slab, t0 - 2 * k, v);
        });
}

// Rows y0 .. y0 + rows - 1 (at most one a lane) of slab x, whose last cells
// holding fluid when the group begins are lastWet[k] (-1: none); returns how
// many lane steps moved fluid. Steps run from where the first lane meets a
// cell that may move (t = -1 when that is lane 0's first cell, which it
// reads at that step as its +z neighbour) until lane `rows` (or the top
// lane's own row) has taken row y0 + rows - 1's last cell. Out of line, so
// that the frames of the widths lie side by side on the stack rather than
// one above the other.
template <class Lanes>
__attribute__((noinline)) int32_t StepRowsAsWave(const Sweep& s, Int3 dims, Int3 extent, int32_t x, int32_t y0,
                                                 int32_t rows, const int32_t* lastWet) {
    constexpr int W = Lanes::kWidth;
    Wave w = {s, dims, extent, x, y0, rows, ptrdiff_t{dims.y} * dims.z, x + 1 < extent.x, x > 0, {}, {}};
    if (y0 > 0) w.levels[0] = s.levels + RowStart(dims, x, y0 - 1);
    // From step `dryFrom` on, every lane has passed the last cell of its row
    // that held fluid when the group began.
    int32_t dryFrom = 0;
    for (int32_t k = 0; k < rows; ++k) {
        w.levels[k + 1] = s.levels + RowStart(dims, x, y0 + k);
        w.flags[k] = s.flags + RowStart(dims, x, y0 + k);
        const int32_t after = lastWet[k] + 1 + 2 * k;
        dryFrom = after > dryFrom ? after : dryFrom;
    }
    // Each row's cells before the first that may move move nothing (water at
    // rest in a busy row), so the lanes need not step them. Row k's test
    // sees row k - 1 as it stands now, which holds only before row k - 1's
    // first such cell less one: that cell may give to the one behind it.
    int32_t start = std::numeric_limits<int32_t>::max();
    for (int32_t k = 0, first = extent.z + 1; k < rows; ++k) {
        first = FirstMayMove(s, extent, RowStart(dims, x, y0 + k), RowInBox(x, y0 + k, extent), lastWet[k],
                             first > 0 ? first - 1 : 0);
        start = first + 2 * k < start ? first + 2 * k : start;
    }
    // Blocks keep starting at t = -1 modulo eight, as the prefetches count.
    const int32_t firstStep = (start & ~7) - 1;
    // Lane `rows` takes row y0 + rows - 1's last cell at step ez - 1 + 2 rows;
    // with every lane busy the top lane's row is final a step sooner.
    const int32_t last = extent.z - 1 + 2 * rows - (rows == W ? 1 : 0);
    if (firstStep > last) return 0;
    // The next slab's rows start being read at once; the blocks ask for the
    // rest of them as they go.
    if (x + 1 < extent.x)
        for (int32_t k = 0; k < rows; ++k) {
            const int32_t firstCell = firstStep + 1 - 2 * k;
            const int32_t from = firstCell > 0 ? firstCell & ~15 : 0;
            for (int32_t z = from; z < from + kPrefetchAhead && z < extent.z; z += 16)
                _mm_prefetch(reinterpret_cast<const char*>(w.levels[k + 1] + w.slab + z), _MM_HINT_T0);
            for (int32_t z = from & ~63; z < from + kFlagsPrefetchAhead && z < extent.z; z += 64)
                _mm_prefetch(reinterpret_cast<const char*>(w.flags[k] + w.slab + z), _MM_HINT_T0);
        }
    // Caps below 2^-98 (or NaN) send every step that scales through double.
    const float tiny = 0x1p-98f;
    const bool tinyCaps = !(s.cap[0] >= tiny && s.cap[5] >= tiny);
    const StepCaps<Lanes> caps = {Lanes::Set1(s.cap[0]), Lanes::Set1(s.cap[5]),
                                  Lanes::Set1(tinyCaps ? std::numeric_limits<float>::infinity() : tiny)};
    // At the first step lane k holds its cell z = firstStep - 2k and the two
    // behind it, as they stand; cells outside the rows hold zeros.
    alignas(64) float self[W] = {}, minusZ[W] = {}, lastMinusZ[W] = {};
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t z = firstStep - 2 * k;
        const float* row = w.levels[k + 1];
        if (z >= 0 && z < extent.z) self[k] = row[z];
        if (z >= 1 && z - 1 < extent.z) minusZ[k] = row[z - 1];
        if (z >= 2 && z - 2 < extent.z) lastMinusZ[k] = row[z - 2];
    }
    Carried<Lanes> carried = {Lanes::Load(self), Lanes::Load(minusZ), Lanes::Load(lastMinusZ)};
    int32_t moved = 0;
    const ptrdiff_t firstRow = RowStart(dims, x, y0), lastRow = RowStart(dims, x, y0 + rows - 1);
    const ptrdiff_t arrayCells = ptrdiff_t{extent.x} * dims.y * dims.z;
    // Whether every read of the block from t0 lies inside the arrays: the
    // lowest and highest elements it may read are lane rows - 1's -1
    // neighbour in the slab before and row below, and lane 0's last +z
    // neighbour in the slab after (rows lie dims.z apart, lanes two cells).
    const auto inArrays = [&](int32_t t0) {
        const ptrdiff_t lowest = firstRow + t0 - 2 * (rows - 1) - 1 - dims.z - (x > 0 ? w.slab : 0);
        const ptrdiff_t highest = lastRow + t0 + kBlock + (x + 1 < extent.x ? w.slab : 0);
        return lowest >= 0 && highest < arrayCells;
    };
    BlockInput<W> lanes;
    StepInput<Lanes> inputs[2];
    bool inputsInArrays = inArrays(firstStep);
    for (int k = 0; k < W; ++k) GatherLane<W>(w, firstStep, inputsInArrays, k, lanes, PrefetchAt(w, firstStep));
    for (int part = 0; part < 4; ++part) ToStepInput<Lanes>(lanes, inputs[0], part);
    int current = 0;
    for (int32_t t0 = firstStep; t0 <= last; t0 += kBlock) {
        WaveCounts<Lanes> counts;
        const bool nextInArrays = inArrays(t0 + kBlock);
        StepInput<Lanes>* gather = t0 + kBlock <= last ? &inputs[current ^ 1] : nullptr;
        // Whole: every lane's cells within 1 .. ez - 2 (lane W - 1's start is
        // t0 - 2W + 2, the top row's t0 - 2W + 1), lane 0's +z neighbours
        // within the row.
        const auto whole = [&](int32_t from) {
            return rows == W && from >= 2 * W - 1 && from + kBlock + 1 <= extent.z;
        };
        const bool nextWhole = whole(t0 + kBlock);
        if (whole(t0))
            WaveBlock<Lanes, true>(w, t0, true, inputs[current], lanes, gather, nextInArrays, nextWhole, carried, caps,
                                   counts);
        else
            WaveBlock<Lanes, false>(w, t0, inputsInArrays, inputs[current], lanes, gather, nextInArrays, nextWhole,
                                    carried, caps, counts);
        current ^= 1;
        inputsInArrays = nextInArrays;
        moved += counts.moved;
        // The rest of the rows is dry once each lane's next cell holds
        // nothing and no cell after it held anything: a dry cell moves nothing
        // and so gives the cell after it nothing. The steps left would change
        // nothing; the levels still in the lanes go back to their cells.
        const int32_t next = t0 + kBlock;
        if (next >= dryFrom && next <= last && !Lanes::AnyWet(carried.self)) {
            Lanes::Store(self, carried.self);
            Lanes::Store(minusZ, carried.minusZ);
            Lanes::Store(lastMinusZ, carried.lastMinusZ);
            for (int32_t k = 0; k < rows; ++k) {
                const int32_t z = next - 2 * k;
                const float cells[3] = {lastMinusZ[k], minusZ[k], self[k]};
                for (int j = 0; j < 3; ++j)
                    if (z - 2 + j >= 0 && z - 2 + j < extent.z) w.levels[k + 1][z - 2 + j] = cells[j];
            }
            break;
        }
    }
    return moved;
}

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
    // a > b ? a : b, lane by lane: vmaxps returns its second operand unless
    // the first is greater, NaNs included.
    static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    // b < a ? b : a, lane by lane: vminps returns its second operand unless
    // the first is smaller, NaNs included.
    static F Min(F a, F b) { return _mm256_min_ps(b, a); }
    static M Greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M LessEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M NoLanes() { return _mm256_setzero_ps(); }
    static M AndNot(M a, M b) { return _mm256_andnot_ps(a, b); }  // b and not a
    static M Or(M a, M b) { return _mm256_or_ps(a, b); }
    static bool Any(M m) { return _mm256_movemask_ps(m) != 0; }
    static int Count(M m) { return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(m))); }
    static bool AnyWet(F v) { return _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NLE_UQ)) != 0; }
    static F Load(const float* from) { return _mm256_loadu_ps(from); }
    static void Store(float* to, F v) { _mm256_storeu_ps(to, v); }
    static F Keep(F v, M m) { return _mm256_and_ps(v, m); }
    // b where m, else a. In assembly: GCC folds the blendv intrinsic into a
    // per-lane sign test, which AVX without AVX2 can only do element by element.
    static F Select(M m, F a, F b) {
#    if WN_VOXEL_X86
        F r;
        __asm__("vblendvps %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(m));
        return r;
#    else
        return avx_halves::SelectPs(m, a, b);
#    endif
    }
    // The scalar Clamp on a level plus or minus a positive amount, which is
    // never -0: max(v, +0) keeps v >= 0 and makes NaN and negatives +0, then
    // r < 1 ? r : 1.
    static F Clamp(F v) { return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)); }
    using OpenBlock = O[kBlock];
    static O OpenAt(const OpenBlock& open, int i) { return open[i]; }
    static M On(O open, int d) {
        const F bit = _mm256_castsi256_ps(_mm256_set1_epi32(1 << (kOpenShift + d)));
        return _mm256_cmp_ps(_mm256_and_ps(open, bit), _mm256_setzero_ps(), _CMP_NEQ_OQ);
    }
    // a where direction d is open and a is not below 0 (NaN included), else
    // +0: max(+0, a) is a unless +0 is greater, so -0 and NaN stay.
    static F Amount(F a, O open, int d) { return Keep(_mm256_max_ps(_mm256_setzero_ps(), a), On(open, d)); }
    // a * scale * L where m, else a.
    static F ScaleWhere(M m, F a, F scale, F L) { return Select(m, a, Mul(Mul(a, scale), L)); }
    // Lanes above 0 and below `below`.
    static M Tiny(F v, F below) {
        return _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_cmp_ps(v, below, _CMP_LT_OQ));
    }
    // The lanes in double precision, as two halves of four.
    struct Wide {
        __m256d lo, hi;
    };
    static Wide Widen(F v) {
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
    }
    static F Narrow(Wide v) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(v.lo)), _mm256_cvtpd_ps(v.hi), 1);
    }
    // a * b in double precision, rounded to float.
    static F MulNarrow(F a, Wide b) {
        const Wide x = Widen(a);
        return Narrow({_mm256_mul_pd(x.lo, b.lo), _mm256_mul_pd(x.hi, b.hi)});
    }
    static F MulWide(F a, F b) { return MulNarrow(a, Widen(b)); }
    // 1 / v in double precision.
    static Wide Reciprocal(F v) {
        const Wide x = Widen(v);
        return {_mm256_div_pd(_mm256_set1_pd(1.0), x.lo), _mm256_div_pd(_mm256_set1_pd(1.0), x.hi)};
    }
    // Clamp(v - a) or Clamp(v + a) where m, else v.
    static F TakeWhere(M m, F v, F a) { return Select(m, v, Clamp(Sub(v, a))); }
    static F GiveWhere(M m, F v, F a) { return Select(m, v, Clamp(Add(v, a))); }
    // The takes without clamps (see WaveStep): v - a where a moves, then
    // max(v, +0) where anything moved, else L.
    static F TakeMoved(M, F v, F a) { return Sub(v, Max(a, _mm256_setzero_ps())); }
    static F EndTakes(M any, F L, F v) { return Select(any, L, Max(v, _mm256_setzero_ps())); }
    // Lane k takes lane k - 1 of v; lane 0 takes *first.
    static F ShiftUp(F v, const float* first) {
        const F rotated = _mm256_permute_ps(v, _MM_SHUFFLE(2, 1, 0, 3));   // v3 v0 v1 v2 | v7 v4 v5 v6
        const F carried = _mm256_permute2f128_ps(rotated, rotated, 0x08);  // 0 0 0 0 | v3 v0 v1 v2
        return _mm256_blend_ps(_mm256_blend_ps(rotated, carried, 0x10), _mm256_broadcast_ss(first), 0x01);
    }
    static float Top(F v) {
        return _mm_cvtss_f32(_mm_permute_ps(_mm256_extractf128_ps(v, 1), _MM_SHUFFLE(3, 3, 3, 3)));
    }
    static void ToSteps(__m256 (&pieces)[kWidth], F (&steps)[kBlock]) { Transpose8(pieces, steps); }
    // Steps back to lane pieces, each handed to put(k, piece of lane k).
    template <class Put>
    __attribute__((always_inline)) static void PutPieces(F (&steps)[kBlock], Put&& put) {
        __m256 pieces[kWidth];
        Transpose8(steps, pieces);
#    pragma GCC unroll 8
        for (int k = 0; k < kWidth; ++k) put(k, pieces[k]);
    }
    // Eight bytes a lane, transposed to a byte per lane for each step,
    // widened and shifted into the exponent field.
    static void OpenSteps(const __m128i (&bytes)[kWidth], O (&open)[kBlock]) {
        __m128i steps[4];
        TransposeBytes8(bytes, steps);
#    pragma GCC unroll 8
        for (int i = 0; i < kBlock; ++i) {
            const __m128i lanes = i & 1 ? _mm_srli_si128(steps[i / 2], 8) : steps[i / 2];
            const __m128i lo = _mm_slli_epi32(_mm_cvtepu8_epi32(lanes), kOpenShift);
            const __m128i hi = _mm_slli_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(lanes, 4)), kOpenShift);
            open[i] = _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
        }
    }
};

// Rows go through the wavefront while the fluid is busy and through the
// resting-cell skip while it is not; both give the plain sweep's bits, so the
// choice is about speed only. A row is taken as busy when more than an eighth
// of its cells go through the one-cell step, a wave group when more than an
// eighth of its lane steps move fluid. A row starts a wave group when the row
// or group before it was busy, or when the same row was in the slab before.
template <class Lanes>
void StepFluidWave(const Sweep& s, Int3 dims, Int3 extent, FluidSchedule schedule) {
    constexpr int32_t kTracked = 1024;  // rows whose state is kept from slab to slab
    bool busyBefore[kTracked] = {};
    for (int32_t x = 0; x < extent.x; ++x) {
        bool busy = false;
        for (int32_t y = 0; y < extent.y;) {
            const bool wave = schedule == FluidSchedule::AllWave ||
                              (schedule == FluidSchedule::Adaptive && (busy || (y < kTracked && busyBefore[y])));
            int32_t rows = 1;
            if (wave) {
                // The group ends before a dry row (no cell both taking part
                // and holding fluid), which would only take a lane through
                // steps that move nothing: fluid reaches a row only from the
                // row above, which comes later, from earlier slabs, which are
                // done, and from its own earlier cells, dry as well.
                const int32_t most = extent.y - y < Lanes::kWidth ? extent.y - y : Lanes::kWidth;
                int32_t lastWet[Lanes::kWidth];
                rows = 0;
                while (rows < most) {
                    const int32_t wetEnd = LastWetCell(s, RowStart(dims, x, y + rows), extent.z);
                    if (rows > 0 && wetEnd < 0) break;
                    lastWet[rows++] = wetEnd;
                }
                // A group of eight rows or fewer takes eight lanes: the
                // steps of wider lanes cost more and those lanes would idle.
                const int32_t moved = Lanes::kWidth > AvxLanes::kWidth && rows <= AvxLanes::kWidth
                                          ? StepRowsAsWave<AvxLanes>(s, dims, extent, x, y, rows, lastWet)
                                          : StepRowsAsWave<Lanes>(s, dims, extent, x, y, rows, lastWet);
                busy = int64_t{moved} * 8 > int64_t{rows} * extent.z;
            } else {
                busy = int64_t{StepRowSkippingRest(s, extent, RowStart(dims, x, y), RowInBox(x, y, extent))} * 8 >
                       extent.z;
            }
            for (int32_t r = y; r < y + rows && r < kTracked; ++r) busyBefore[r] = busy;
            y += rows;
        }
    }
}
#endif

// The sweep's set-up: false when nothing can move.
inline bool MakeSweep(Sweep& s, const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0) return false;
    // With rate <= 0 every cap is <= 0 and so is every amount: nothing moves.
    // (A NaN rate does not return here: min(L, NaN) is L.)
    if (rate <= 0.0f) return false;
    s = {flags, levels, {1, -1, ptrdiff_t{dims.y} * dims.z, -ptrdiff_t{dims.y} * dims.z, dims.z, -dims.z}, {}};
    for (int d = 0; d < 6; ++d) s.cap[d] = kWeight[d] * rate;
    return true;
}

}  // namespace
}  // namespace wn::voxel
