// Lists the faces of solid interior cells that border a non-solid cell.
#include <cstddef>

#if defined(__x86_64__) || defined(_M_X64)
#    include <immintrin.h>
#endif

#include "exports.h"

namespace {

// The density byte decides whenever it is non-zero; only an empty density
// falls back to the type byte.
inline bool Solid(const uint8_t* types, const uint8_t* densities, ptrdiff_t i) {
    const uint8_t density = densities[i];
    return density >= 126 || (density == 0 && types[i] != 0);
}

// Solidity of the 16 cells from element i on, one bit per cell (bit k = cell i + k).
#if defined(__x86_64__) || defined(_M_X64)
inline unsigned SolidMask16(const uint8_t* types, const uint8_t* densities, ptrdiff_t i) {
    const __m128i density = _mm_loadu_si128(reinterpret_cast<const __m128i*>(densities + i));
    const __m128i type = _mm_loadu_si128(reinterpret_cast<const __m128i*>(types + i));
    const __m128i zero = _mm_setzero_si128();
    const __m128i dense = _mm_cmpeq_epi8(_mm_max_epu8(density, _mm_set1_epi8(126)), density);  // density >= 126
    const __m128i byType = _mm_andnot_si128(_mm_cmpeq_epi8(type, zero), _mm_cmpeq_epi8(density, zero));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(dense, byType)));
}
#else
inline unsigned SolidMask16(const uint8_t* types, const uint8_t* densities, ptrdiff_t i) {
    unsigned mask = 0;
    for (int k = 0; k < 16; ++k) mask |= unsigned{Solid(types, densities, i + k)} << k;
    return mask;
}
#endif

struct Output {
    uint32_t* faces;
    int32_t capacity;
    int32_t written;
    // Stores one code; true when the array is full and the scan must end.
    bool Put(uint32_t code) {
        faces[written++] = code;
        return written == capacity;
    }
};

}  // namespace

extern "C" WN_API void FindExposedFaces(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims,
                                        uint32_t* faces, int32_t capacity, int32_t* count) {
    *count = 0;
    // Without room for one code there is nothing to write; a box of 2 cells or
    // less on an axis has no interior.
    if (capacity < 1 || extent.x < 3 || extent.y < 3 || extent.z < 3) return;

    const ptrdiff_t strideY = dims.z;
    const ptrdiff_t strideX = ptrdiff_t{dims.y} * dims.z;
    // Directions 0-5: +y, -y, +x, -x, -z, +z.
    const ptrdiff_t neighbour[6] = {strideY, -strideY, strideX, -strideX, -1, 1};

    // Only interior cells are visited, so every neighbour lies in the box and
    // the inner loop needs no bounds test.
    Output out = {faces, capacity, 0};
    const int32_t zEnd = extent.z - 1;  // exclusive
    for (int32_t x = 1; x < extent.x - 1; ++x) {
        for (int32_t y = 1; y < extent.y - 1; ++y) {
            const ptrdiff_t row = (y + ptrdiff_t{x} * dims.y) * dims.z;
            const uint32_t xy = static_cast<uint32_t>(x & 0xFF) | static_cast<uint32_t>(y & 0xFF) << 8;
            int32_t z = 1;
            // Runs of 16 cells along z, all of whose neighbours (z - 1 .. z + 16)
            // lie in the box: solidity of the run and of its six neighbour runs
            // as bit masks, then the codes in cell order, directions in order.
            for (; z + 16 <= zEnd; z += 16) {
                const ptrdiff_t i = row + z;
                const unsigned solid = SolidMask16(types, densities, i);
                if (solid == 0) continue;
                unsigned open[6];
                unsigned exposed = 0;
                for (int d = 0; d < 6; ++d) {
                    open[d] = ~SolidMask16(types, densities, i + neighbour[d]) & solid & 0xFFFFu;
                    exposed |= open[d];
                }
                while (exposed != 0) {
                    const int k = __builtin_ctz(exposed);
                    exposed &= exposed - 1;
                    const uint32_t code = xy | static_cast<uint32_t>((z + k) & 0xFF) << 16;
                    for (uint32_t d = 0; d < 6; ++d) {
                        if (!(open[d] >> k & 1u)) continue;
                        if (out.Put(code | d << 24)) {
                            *count = out.written;
                            return;
                        }
                    }
                }
            }
            for (; z < zEnd; ++z) {
                const ptrdiff_t i = row + z;
                if (!Solid(types, densities, i)) continue;
                const uint32_t code = xy | static_cast<uint32_t>(z & 0xFF) << 16;
                for (uint32_t d = 0; d < 6; ++d) {
                    if (Solid(types, densities, i + neighbour[d])) continue;
                    if (out.Put(code | d << 24)) {
                        *count = out.written;
                        return;
                    }
                }
            }
        }
    }
    *count = out.written;
}
