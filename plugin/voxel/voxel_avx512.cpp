// AVX-512 (F, BW, VL) path of the exposed-face scan: a whole 64-cell run per
// compare, tails through masked loads. This file is built with the AVX-512
// flags and runs only after the runtime check in cpu_paths.cpp.
#include "voxel/cpu_paths.h"

#if WN_VOXEL_X86
#    include <immintrin.h>

#    include "voxel/exposed_faces_scan.h"
#    include "voxel/face_codes.h"

namespace wn::voxel {
namespace {

struct Avx512Lanes {
    static uint64_t Classify(const uint8_t* types, const uint8_t* densities, int n) {
        // Masked-off bytes are neither read nor able to fault.
        const __mmask64 cells = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
        const __m512i density = _mm512_maskz_loadu_epi8(cells, densities);
        const __m512i type = _mm512_maskz_loadu_epi8(cells, types);
        const __mmask64 dense = _mm512_cmpge_epu8_mask(density, _mm512_set1_epi8(126));
        const __mmask64 byType =
            _mm512_cmpeq_epi8_mask(density, _mm512_setzero_si512()) & _mm512_test_epi8_mask(type, type);
        return (dense | byType) & cells;
    }
    // Byte k: bit d set when bit k of open[d] is.
    static void Sets(const uint64_t open[6], uint8_t sets[64]) {
        __m512i v = _mm512_and_si512(_mm512_movm_epi8(open[0]), _mm512_set1_epi8(1));
        for (int d = 1; d < 6; ++d)
            v = _mm512_or_si512(
                v, _mm512_and_si512(_mm512_movm_epi8(open[d]), _mm512_set1_epi8(static_cast<char>(1 << d))));
        _mm512_storeu_si512(sets, v);
    }
    static int32_t Put(uint32_t* faces, int32_t at, uint32_t code, unsigned directions) {
        const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDirectionLanes.lanes[directions]));
        const __m256i codes = _mm256_or_si256(lanes, _mm256_set1_epi32(static_cast<int>(code)));
        const int n = __builtin_popcount(directions);
        _mm256_mask_storeu_epi32(faces + at, static_cast<__mmask8>((1u << n) - 1), codes);
        return at + n;
    }
};

}  // namespace

void FindExposedFacesAvx512(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims, uint32_t* faces,
                            int32_t capacity, int32_t* count) {
    scan::ScanExposedFaces<Avx512Lanes>(extent, types, densities, dims, faces, capacity, count);
}

}  // namespace wn::voxel
#endif
