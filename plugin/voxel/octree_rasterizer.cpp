// Expands a sparse voxel octree into dense type/density arrays over a window.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "exports.h"

namespace {

// Coordinates are signed 32-bit and wrap like the hardware does instead of
// being undefined on overflow.
inline int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

constexpr uint32_t kLeafLimit = 0x10000;

// What stays the same throughout one expansion; the recursion passes only a
// node, its corner and its half size.
struct Raster {
    const uint32_t* nodes;
    uint8_t* types;
    uint8_t* densities;
    int32_t extent[3];
    int32_t dims[3];
    int32_t window[3];
    int32_t windowLast[3];  // window start + extent - 1
};

void WriteCube(const Raster& r, uint32_t word, const int32_t corner[3], int32_t edge) {
    int32_t start[3], end[3];
    for (int axis = 0; axis < 3; ++axis) {
        start[axis] = std::max(Wrap(int64_t{corner[axis]} - r.window[axis]), 0);
        end[axis] = std::min(Wrap(int64_t{corner[axis]} + edge - r.window[axis]), r.extent[axis]);
        if (start[axis] >= end[axis]) return;
    }
    const uint8_t type = static_cast<uint8_t>(word & 0xFF);
    const uint8_t density = static_cast<uint8_t>((word >> 8) & 0xFF);
    const size_t run = static_cast<size_t>(end[2] - start[2]);
    for (int32_t lx = start[0]; lx < end[0]; ++lx) {
        for (int32_t ly = start[1]; ly < end[1]; ++ly) {
            const ptrdiff_t base = start[2] + (ly + ptrdiff_t{lx} * r.dims[1]) * r.dims[2];
            if (run <= 8) {  // small leaves: a call to memset costs more than the stores
                for (size_t z = 0; z < run; ++z) {
                    r.types[base + z] = type;
                    r.densities[base + z] = density;
                }
            } else {
                std::memset(r.types + base, type, run);
                std::memset(r.densities + base, density, run);
            }
        }
    }
}

void Expand(const Raster& r, uint16_t node, int32_t nodeX, int32_t nodeY, int32_t nodeZ, int32_t halfSize) {
    const uint32_t word = r.nodes[node];
    if (word >= kLeafLimit && halfSize != 0) {
        const uint16_t firstChild = static_cast<uint16_t>(word >> 16);
        // Per axis, whether the lower and the upper child half overlap the window.
        const int32_t corner[3] = {nodeX, nodeY, nodeZ};
        bool overlaps[3][2];
        for (int axis = 0; axis < 3; ++axis)
            for (int offset = 0; offset < 2; ++offset) {
                const int32_t child = Wrap(corner[axis] + int64_t{halfSize} * offset);
                overlaps[axis][offset] =
                    Wrap(int64_t{child} + halfSize) > r.window[axis] && child <= r.windowLast[axis];
            }
        const int32_t childHalf = halfSize >> 1;
        for (int i = 0; i < 8; ++i) {
            const int ox = i >> 2 & 1, oy = i >> 1 & 1, oz = i & 1;
            if (!(overlaps[0][ox] && overlaps[1][oy] && overlaps[2][oz])) continue;
            Expand(r, static_cast<uint16_t>(firstChild + i), Wrap(nodeX + int64_t{halfSize} * ox),
                   Wrap(nodeY + int64_t{halfSize} * oy), Wrap(nodeZ + int64_t{halfSize} * oz), childHalf);
        }
        return;
    }
    const int32_t corner[3] = {nodeX, nodeY, nodeZ};
    WriteCube(r, word, corner, halfSize == 0 ? 1 : Wrap(int64_t{halfSize} * 2));
}

}  // namespace

extern "C" WN_API void RasterizeOctree(const uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities,
                                       Int3 extent, Int3 dims, int32_t windowX, int32_t windowY, int32_t windowZ,
                                       int32_t nodeX, int32_t nodeY, int32_t nodeZ, int32_t halfSize) {
    // A negative half size has no cube; without this guard a branch would
    // recurse forever, since -1 >> 1 stays -1.
    if (halfSize < 0) return;
    const Raster r = {nodes,
                      types,
                      densities,
                      {extent.x, extent.y, extent.z},
                      {dims.x, dims.y, dims.z},
                      {windowX, windowY, windowZ},
                      {Wrap(int64_t{windowX} + extent.x - 1), Wrap(int64_t{windowY} + extent.y - 1),
                       Wrap(int64_t{windowZ} + extent.z - 1)}};
    Expand(r, node, nodeX, nodeY, nodeZ, halfSize);
}
