// Plain scalar statements of the three voxel exports, with the exports' own
// signatures: the readable twins that the fast paths are compared with bit for
// bit. Each is written the way the loop is defined (order of visits, float32
// steps, argument order of every min), with explicit bounds tests, no
// intrinsics and no shortcuts.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "exports.h"

namespace wnref {

namespace detail {

// Signed 32-bit arithmetic that wraps like the hardware instead of being
// undefined on overflow.
inline int32_t Wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

inline ptrdiff_t Cell(Int3 dims, int32_t x, int32_t y, int32_t z) {
    return z + (y + ptrdiff_t{x} * dims.y) * ptrdiff_t{dims.z};
}

}  // namespace detail

// Expands node `node` whose cube has corner (nodeX, nodeY, nodeZ) and half
// edge `halfSize` into the window of `extent` cells that starts at octree cell
// (windowX, windowY, windowZ).
inline void RasterizeOctreeReference(const uint32_t* nodes, uint16_t node, uint8_t* types, uint8_t* densities,
                                     Int3 extent, Int3 dims, int32_t windowX, int32_t windowY, int32_t windowZ,
                                     int32_t nodeX, int32_t nodeY, int32_t nodeZ, int32_t halfSize) {
    using detail::Wrap;
    // A negative half size has no cube (and a branch would halve it forever).
    if (halfSize < 0) return;
    // An empty window has no cell to write (and its wrapped last cell would
    // make every child of a deep tree seem to overlap).
    if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0) return;
    const uint32_t word = nodes[node];
    const int32_t window[3] = {windowX, windowY, windowZ};
    const int32_t size[3] = {extent.x, extent.y, extent.z};

    if (word >= 0x10000u && halfSize != 0) {
        // Child i sits at offset (bit 2, bit 1, bit 0 of i) child edges from the
        // corner, spans halfSize cells, and is expanded only when it overlaps
        // the window on all three axes.
        const uint16_t firstChild = static_cast<uint16_t>(word >> 16);
        for (int i = 0; i < 8; ++i) {
            const int32_t child[3] = {Wrap(nodeX + int64_t{halfSize} * (i >> 2 & 1)),
                                      Wrap(nodeY + int64_t{halfSize} * (i >> 1 & 1)),
                                      Wrap(nodeZ + int64_t{halfSize} * (i & 1))};
            bool overlaps = true;
            for (int axis = 0; axis < 3; ++axis) {
                const int32_t windowLast = Wrap(int64_t{window[axis]} + size[axis] - 1);
                if (!(Wrap(int64_t{child[axis]} + halfSize) > window[axis] && child[axis] <= windowLast))
                    overlaps = false;
            }
            if (!overlaps) continue;
            RasterizeOctreeReference(nodes, static_cast<uint16_t>(firstChild + i), types, densities, extent, dims,
                                     windowX, windowY, windowZ, child[0], child[1], child[2], halfSize >> 1);
        }
        return;
    }

    // A leaf, or a branch reached at single-cell size: one solid cube of edge
    // E, clipped to the window.
    const int32_t edge = halfSize == 0 ? 1 : Wrap(int64_t{halfSize} * 2);
    const int32_t corner[3] = {nodeX, nodeY, nodeZ};
    int32_t start[3], end[3];
    for (int axis = 0; axis < 3; ++axis) {
        start[axis] = Wrap(int64_t{corner[axis]} - window[axis]);
        if (start[axis] < 0) start[axis] = 0;
        end[axis] = Wrap(int64_t{corner[axis]} + edge - window[axis]);
        if (end[axis] > size[axis]) end[axis] = size[axis];
        if (start[axis] >= end[axis]) return;
    }
    for (int32_t lx = start[0]; lx < end[0]; ++lx)
        for (int32_t ly = start[1]; ly < end[1]; ++ly)
            for (int32_t lz = start[2]; lz < end[2]; ++lz) {
                const ptrdiff_t i = detail::Cell(dims, lx, ly, lz);
                types[i] = static_cast<uint8_t>(word & 0xFF);
                densities[i] = static_cast<uint8_t>(word >> 8 & 0xFF);
            }
}

// Lists the faces of solid interior cells toward non-solid neighbours: cells
// in x, y, z order (z fastest), directions 0-5 (+y, -y, +x, -x, -z, +z) within
// a cell; stops when `capacity` codes are written. A capacity below 1 writes
// nothing.
inline void FindExposedFacesReference(Int3 extent, const uint8_t* types, const uint8_t* densities, Int3 dims,
                                      uint32_t* faces, int32_t capacity, int32_t* count) {
    static const int offset[6][3] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
    // The density byte decides whenever it is non-zero.
    auto solid = [&](int32_t x, int32_t y, int32_t z) {
        const ptrdiff_t i = detail::Cell(dims, x, y, z);
        return densities[i] != 0 ? densities[i] >= 126 : types[i] != 0;
    };
    *count = 0;
    if (capacity < 1) return;
    for (int32_t x = 1; x <= extent.x - 2; ++x)
        for (int32_t y = 1; y <= extent.y - 2; ++y)
            for (int32_t z = 1; z <= extent.z - 2; ++z) {
                if (!solid(x, y, z)) continue;
                for (uint32_t d = 0; d < 6; ++d) {
                    if (solid(x + offset[d][0], y + offset[d][1], z + offset[d][2])) continue;
                    faces[*count] = static_cast<uint32_t>(x & 0xFF) | static_cast<uint32_t>(y & 0xFF) << 8 |
                                    static_cast<uint32_t>(z & 0xFF) << 16 | d << 24;
                    if (++*count == capacity) return;
                }
            }
}

// One in-place sweep of the fluid over the box: every taking-part cell (flag
// bit 6) moves fluid toward its open directions 0-5 (+z, -z, +x, -x, up, down;
// weights 0.5, 0.5, 0.5, 0.5, 0, 1) into taking-part neighbours inside the box.
// All arithmetic is float32; min(a, b) is std::min (a unless b < a), so the
// argument order decides where NaN goes. A negative amount (down onto a fuller
// cell) moves nothing and is left out of the sum, so that the scaled amounts
// never add up to more than the cell holds. A sum whose reciprocal overflows
// (2^-128 or less) scales by division instead, so that no amount is infinite.
// A rate of 0 or less moves nothing at all, not even from a NaN level (whose
// min chain would otherwise give each neighbour its room 1 - N).
inline void StepFluidReference(const uint8_t* flags, float* levels, Int3 dims, Int3 extent, float rate) {
    static const int offset[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    static const float weight[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f};
    auto min = [](float a, float b) { return b < a ? b : a; };
    auto clamp = [](float v) { return std::isnan(v) || v < 0.0f ? 0.0f : v >= 1.0f ? 1.0f : v; };
    if (rate <= 0.0f) return;
    for (int32_t x = 0; x < extent.x; ++x)
        for (int32_t y = 0; y < extent.y; ++y)
            for (int32_t z = 0; z < extent.z; ++z) {
                const ptrdiff_t c = detail::Cell(dims, x, y, z);
                if (!(flags[c] & 0x40)) continue;
                const float L = levels[c];
                float amount[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                ptrdiff_t target[6] = {0, 0, 0, 0, 0, 0};
                float sum = 0.0f;
                for (int d = 0; d < 6; ++d) {
                    if (!(weight[d] > 0.0f) || !(flags[c] >> d & 1)) continue;
                    const int32_t nx = x + offset[d][0], ny = y + offset[d][1], nz = z + offset[d][2];
                    if (nx < 0 || ny < 0 || nz < 0 || nx >= extent.x || ny >= extent.y || nz >= extent.z) continue;
                    const ptrdiff_t n = detail::Cell(dims, nx, ny, nz);
                    if (!(flags[n] & 0x40)) continue;
                    const float N = levels[n];
                    const float diff = L - N;
                    if (d < 4 && diff < 0.0f) continue;  // never sideways into a fuller cell
                    float m = min(L, weight[d] * rate);
                    m = min(1.0f - N, m);
                    const float a = min(m, diff);
                    if (a < 0.0f) continue;
                    amount[d] = a;
                    target[d] = n;
                    sum += a;
                }
                if (sum > L) {
                    const float scale = 1.0f / sum;
                    for (float& a : amount) a = std::isinf(scale) ? a / sum * L : a * scale * L;
                }
                for (int d = 0; d < 6; ++d) {
                    if (!(amount[d] > 0.0f)) continue;
                    levels[c] = levels[c] - amount[d];
                    levels[target[d]] = levels[target[d]] + amount[d];
                    levels[c] = clamp(levels[c]);
                    levels[target[d]] = clamp(levels[target[d]]);
                }
            }
}

}  // namespace wnref
