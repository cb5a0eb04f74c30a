// Lists the faces of solid interior cells that border a non-solid cell: the
// export, its portable path, its AVX path (the wider ones live in
// voxel_avx2.cpp and voxel_avx512.cpp) and its WebAssembly SIMD path.
#if defined(__x86_64__) || defined(_M_X64)
#    include <immintrin.h>
#elif defined(__wasm_simd128__)
#    include <wasm_simd128.h>
#endif

#include <cstddef>
#include <cstdint>

#include "exports.h"
#include "voxel/cpu_paths.h"
#include "voxel/exposed_faces_scan.h"
#include "voxel/face_codes.h"

namespace wn::voxel {
namespace {

struct PortableLanes {
    static uint64_t Classify(const uint8_t* types, const uint8_t* densities, int n) {
        uint64_t mask = 0;
        for (int k = 0; k < n; ++k) mask |= uint64_t{scan::SolidCell(types[k], densities[k])} << k;
        return mask;
    }
    static int32_t Put(uint32_t* faces, int32_t at, uint32_t code, unsigned directions) {
        while (directions != 0) {
            faces[at++] = code | static_cast<uint32_t>(__builtin_ctz(directions)) << 24;
            directions &= directions - 1;
        }
        return at;
    }
};

#if WN_VOXEL_X86
// Solidity of 16 cells, bit k = cell k.
inline unsigned Solid16(const uint8_t* types, const uint8_t* densities) {
    const __m128i density = _mm_loadu_si128(reinterpret_cast<const __m128i*>(densities));
    const __m128i type = _mm_loadu_si128(reinterpret_cast<const __m128i*>(types));
    const __m128i zero = _mm_setzero_si128();
    const __m128i dense = _mm_cmpeq_epi8(_mm_max_epu8(density, _mm_set1_epi8(126)), density);  // >= 126
    const __m128i byType = _mm_andnot_si128(_mm_cmpeq_epi8(type, zero), _mm_cmpeq_epi8(density, zero));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(dense, byType)));
}

struct AvxLanes {
    static uint64_t Classify(const uint8_t* types, const uint8_t* densities, int n) {
        if (n == 64)
            return uint64_t{Solid16(types, densities)} | uint64_t{Solid16(types + 16, densities + 16)} << 16 |
                   uint64_t{Solid16(types + 32, densities + 32)} << 32 |
                   uint64_t{Solid16(types + 48, densities + 48)} << 48;
        uint64_t mask = 0;
        int k = 0;
        for (; k + 16 <= n; k += 16) mask |= uint64_t{Solid16(types + k, densities + k)} << k;
        for (; k < n; ++k) mask |= uint64_t{scan::SolidCell(types[k], densities[k])} << k;
        return mask;
    }
    // All of a cell's codes in one masked store of its compacted directions:
    // no branch per direction, and no element past the last code is touched.
    static int32_t Put(uint32_t* faces, int32_t at, uint32_t code, unsigned directions) {
        const __m256 lanes = _mm256_loadu_ps(reinterpret_cast<const float*>(kDirectionLanes.lanes[directions]));
        const __m256 codes = _mm256_or_ps(lanes, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(code))));
        const int n = __builtin_popcount(directions);
        const __m256i store = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPrefixMasks.lanes[n]));
        _mm256_maskstore_ps(reinterpret_cast<float*>(faces + at), store, codes);
        return at + n;
    }
};
#endif

#if defined(__wasm_simd128__)
// Solidity of 16 cells, bit k = cell k, in WebAssembly's 128-bit SIMD.
inline unsigned Solid16Wasm(const uint8_t* types, const uint8_t* densities) {
    const v128_t density = wasm_v128_load(densities);
    const v128_t type = wasm_v128_load(types);
    const v128_t zero = wasm_i8x16_splat(0);
    const v128_t dense = wasm_u8x16_ge(density, wasm_u8x16_splat(126));
    const v128_t byType = wasm_v128_andnot(wasm_i8x16_eq(density, zero), wasm_i8x16_eq(type, zero));
    return static_cast<unsigned>(wasm_i8x16_bitmask(wasm_v128_or(dense, byType)));
}

// Classified 16 cells a compare; the codes stored one by one, as WebAssembly
// has no masked store and no element past the last code may be touched.
struct Simd128Lanes {
    static uint64_t Classify(const uint8_t* types, const uint8_t* densities, int n) {
        uint64_t mask = 0;
        int k = 0;
        for (; k + 16 <= n; k += 16) mask |= uint64_t{Solid16Wasm(types + k, densities + k)} << k;
        // The last cells in one compare of the sixteen that end at cell n - 1,
        // overlapping those before them (each cell's bit is the same either way).
        if (k < n && n >= 16) return mask | uint64_t{Solid16Wasm(types + n - 16, densities + n - 16)} << (n - 16);
        for (; k < n; ++k) mask |= uint64_t{scan::SolidCell(types[k], densities[k])} << k;
        return mask;
    }
    static int32_t Put(uint32_t* faces, int32_t at, uint32_t code, unsigned directions) {
        return PortableLanes::Put(faces, at, code, directions);
    }
};
#endif

}  // namespace

void FindExposedFacesOn(CpuPath path, Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims,
                        uint32_t* faces, int32_t capacity, int32_t* count) {
    switch (path) {
#if WN_VOXEL_X86
        case CpuPath::Avx:
            return scan::ScanExposedFaces<AvxLanes>(extent, types, densities, dims, faces, capacity, count);
        case CpuPath::Avx2:
            return FindExposedFacesAvx2(extent, types, densities, dims, faces, capacity, count);
        case CpuPath::Avx512:
            return FindExposedFacesAvx512(extent, types, densities, dims, faces, capacity, count);
#endif
#if defined(__wasm_simd128__)
        case CpuPath::Simd128:
            return scan::ScanExposedFaces<Simd128Lanes>(extent, types, densities, dims, faces, capacity, count);
#endif
        default:
            return scan::ScanExposedFaces<PortableLanes>(extent, types, densities, dims, faces, capacity, count);
    }
}

}  // namespace wn::voxel

extern "C" WN_API void FindExposedFaces(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims,
                                        uint32_t* faces, int32_t capacity, int32_t* count) {
    wn::voxel::FindExposedFacesOn(wn::voxel::BestCpuPath(), extent, types, densities, dims, faces, capacity, count);
}
