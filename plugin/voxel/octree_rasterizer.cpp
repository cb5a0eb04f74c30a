// Expands a sparse voxel octree into dense type/density arrays over a window.
#include "../exports.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Coordinates are signed 32-bit and wrap like the hardware does instead of
// being undefined on overflow.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

constexpr uint32_t kLeafLimit = 0x10000;

void WriteCube(uint32_t word, uint8_t* types, uint8_t* densities, Int3 extent, Int3 dims, const int32_t window[3],
               const int32_t corner[3], int32_t edge) {
    int32_t start[3], end[3];
    for (int axis = 0; axis < 3; ++axis) {
        const int32_t ext = axis == 0 ? extent.x : axis == 1 ? extent.y : extent.z;
        start[axis] = std::max(Wrap(int64_t{corner[axis]} - window[axis]), 0);
        end[axis] = std::min(Wrap(int64_t{corner[axis]} + edge - window[axis]), ext);
        if (start[axis] >= end[axis]) return;
    }
    const uint8_t type = static_cast<uint8_t>(word & 0xFF);
    const uint8_t density = static_cast<uint8_t>((word >> 8) & 0xFF);
    const size_t run = static_cast<size_t>(end[2] - start[2]);
    for (int32_t lx = start[0]; lx < end[0]; ++lx) {
        for (int32_t ly = start[1]; ly < end[1]; ++ly) {
            const ptrdiff_t base = start[2] + (ly + ptrdiff_t{lx} * dims.y) * dims.z;
            std::memset(types + base, type, run);
            std::memset(densities + base, density, run);
        }
    }
}

}  // namespace

extern "C" WN_API void RasterizeOctree(const uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities,
                                       Int3 extent, Int3 dims, int32_t windowX, int32_t windowY, int32_t windowZ,
                                       int32_t nodeX, int32_t nodeY, int32_t nodeZ, int32_t halfSize) {
    // A negative half size has no cube; without this guard a branch would
    // recurse forever, since -1 >> 1 stays -1.
    if (halfSize < 0) return;
    const uint32_t word = nodes[node];
    const int32_t window[3] = {windowX, windowY, windowZ};
    if (word >= kLeafLimit && halfSize != 0) {
        const uint16_t firstChild = static_cast<uint16_t>(word >> 16);
        const int32_t windowEnd[3] = {Wrap(int64_t{windowX} + extent.x - 1), Wrap(int64_t{windowY} + extent.y - 1),
                                      Wrap(int64_t{windowZ} + extent.z - 1)};
        for (int i = 0; i < 8; ++i) {
            const int32_t child[3] = {Wrap(nodeX + int64_t{halfSize} * ((i >> 2) & 1)),
                                      Wrap(nodeY + int64_t{halfSize} * ((i >> 1) & 1)),
                                      Wrap(nodeZ + int64_t{halfSize} * (i & 1))};
            bool overlaps = true;
            for (int axis = 0; axis < 3; ++axis)
                overlaps = overlaps && Wrap(int64_t{child[axis]} + halfSize) > window[axis] &&
                           child[axis] <= windowEnd[axis];
            if (!overlaps) continue;
            RasterizeOctree(nodes, static_cast<uint16_t>(firstChild + i), types, densities, extent, dims, windowX,
                            windowY, windowZ, child[0], child[1], child[2], halfSize >> 1);
        }
        return;
    }
    const int32_t corner[3] = {nodeX, nodeY, nodeZ};
    WriteCube(word, types, densities, extent, dims, window, corner, halfSize == 0 ? 1 : Wrap(int64_t{halfSize} * 2));
}
