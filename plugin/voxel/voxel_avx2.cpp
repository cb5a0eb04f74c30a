// AVX2 path of the exposed-face scan: 32 cells per compare. This file is
// built with -mavx2 and runs only after the runtime check in cpu_paths.cpp.
#include "voxel/cpu_paths.h"

#if WN_VOXEL_X86
#    include <immintrin.h>

#    include "voxel/exposed_faces_scan.h"
#    include "voxel/face_codes.h"

namespace wn::voxel {
namespace {

inline uint32_t Solid32(const uint8_t* types, const uint8_t* densities) {
    const __m256i density = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(densities));
    const __m256i type = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(types));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i dense = _mm256_cmpeq_epi8(_mm256_max_epu8(density, _mm256_set1_epi8(126)), density);
    const __m256i byType = _mm256_andnot_si256(_mm256_cmpeq_epi8(type, zero), _mm256_cmpeq_epi8(density, zero));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(dense, byType)));
}

struct Avx2Lanes {
    static uint64_t Classify(const uint8_t* types, const uint8_t* densities, int n) {
        if (n == 64) return uint64_t{Solid32(types, densities)} | uint64_t{Solid32(types + 32, densities + 32)} << 32;
        uint64_t mask = 0;
        int k = 0;
        for (; k + 32 <= n; k += 32) mask |= uint64_t{Solid32(types + k, densities + k)} << k;
        for (; k < n; ++k) mask |= uint64_t{scan::SolidCell(types[k], densities[k])} << k;
        return mask;
    }
    static int32_t Put(uint32_t* faces, int32_t at, uint32_t code, unsigned directions) {
        const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDirectionLanes.lanes[directions]));
        const __m256i codes = _mm256_or_si256(lanes, _mm256_set1_epi32(static_cast<int>(code)));
        const int n = __builtin_popcount(directions);
        const __m256i store = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPrefixMasks.lanes[n]));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(faces + at), store, codes);
        return at + n;
    }
};

}  // namespace

void FindExposedFacesAvx2(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims, uint32_t* faces,
                          int32_t capacity, int32_t* count) {
    scan::ScanExposedFaces<Avx2Lanes>(extent, types, densities, dims, faces, capacity, count);
}

}  // namespace wn::voxel
#endif
