// Lists the faces of solid interior cells that border a non-solid cell.
#include <cstddef>

#include "exports.h"

namespace {

// The density byte decides whenever it is non-zero; only an empty density
// falls back to the type byte.
inline bool Solid(const uint8_t* types, const uint8_t* densities, ptrdiff_t i) {
    const uint8_t density = densities[i];
    return density >= 126 || (density == 0 && types[i] != 0);
}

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
    int32_t written = 0;
    for (int32_t x = 1; x < extent.x - 1; ++x) {
        for (int32_t y = 1; y < extent.y - 1; ++y) {
            const ptrdiff_t row = (y + ptrdiff_t{x} * dims.y) * dims.z;
            const uint32_t xy = static_cast<uint32_t>(x & 0xFF) | static_cast<uint32_t>(y & 0xFF) << 8;
            for (int32_t z = 1; z < extent.z - 1; ++z) {
                const ptrdiff_t i = row + z;
                if (!Solid(types, densities, i)) continue;
                const uint32_t code = xy | static_cast<uint32_t>(z & 0xFF) << 16;
                for (uint32_t d = 0; d < 6; ++d) {
                    if (Solid(types, densities, i + neighbour[d])) continue;
                    faces[written++] = code | d << 24;
                    if (written == capacity) {
                        *count = written;
                        return;
                    }
                }
            }
        }
    }
    *count = written;
}
